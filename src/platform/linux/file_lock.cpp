#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace vnl {

struct FileLock::Handle {
  int fd = -1;
  bool writable = false;
};

FileLock::FileLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

FileLock::~FileLock() {
  if (handle_ && handle_->fd >= 0) close(handle_->fd);  // closing releases the lock
}

FileLock::Outcome FileLock::tryTake(const std::filesystem::path& file, std::unique_ptr<FileLock>& lock) {
  auto handle = std::make_unique<Handle>();
  handle->fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  handle->writable = handle->fd >= 0;
  // A lock file that exists but may not be written (a read-only folder) still takes a lock.
  if (handle->fd < 0) handle->fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle->fd < 0) return Outcome::kNoAccess;
  // flock, not fcntl locks: those belong to the process and vanish when any descriptor of the
  // file closes, and a child process would not inherit them either way.
  int rc;
  do {
    rc = flock(handle->fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const bool held = errno == EWOULDBLOCK;
    close(handle->fd);
    return held ? Outcome::kHeld : Outcome::kNoAccess;
  }
  lock.reset(new FileLock(std::move(handle)));
  return Outcome::kTaken;
}

bool FileLock::record(std::string_view text) {
  if (!handle_->writable) return false;
  if (ftruncate(handle_->fd, 0) != 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = pwrite(handle_->fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

long long currentProcessId() { return static_cast<long long>(getpid()); }

std::optional<std::string> readLockedFile(const std::filesystem::path& file, size_t limit) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out(limit, '\0');
  size_t done = 0;
  while (done < limit) {
    ssize_t n = pread(fd, out.data() + done, limit - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  out.resize(done);
  return out;
}

}  // namespace vnl
