#include "platform/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vnl {

bool writeFileSynced(const std::filesystem::path& file, std::string_view data) {
  return writeFileSynced(file, [data](const FileAppend& append) { return append(data); });
}

bool writeFileSynced(const std::filesystem::path& file, const std::function<bool(const FileAppend&)>& produce,
                     std::error_code* error) {
  std::error_code reason;
  const auto fail = [&reason](int err) {
    if (!reason) reason = std::error_code(err, std::generic_category());
  };
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = std::error_code(errno, std::generic_category());
    return false;
  }
  bool failed = false;
  const FileAppend append = [fd, &failed, &fail](std::string_view data) {
    const char* p = data.data();
    size_t left = data.size();
    while (!failed && left > 0) {
      ssize_t n = write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fail(n < 0 ? errno : ENOSPC);
        failed = true;
        break;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    return !failed;
  };
  bool ok = produce(append) && !failed;
  if (!ok && !reason) reason = std::make_error_code(std::errc::operation_canceled);
  if (ok && fsync(fd) != 0) {
    fail(errno);
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    fail(errno);
    ok = false;
  }
  if (!ok && error) *error = reason;
  return ok;
}

namespace {

// The new directory entry must reach the disk too, or a power loss could bring back the old one.
void syncFolderOf(const std::filesystem::path& file) {
  std::filesystem::path dir = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

}  // namespace

bool replaceFileDurably(const std::filesystem::path& from, const std::filesystem::path& to,
                        std::error_code* error) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    if (error) *error = std::error_code(errno, std::generic_category());
    return false;
  }
  syncFolderOf(to);
  return true;
}

std::error_code moveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return {errno, std::generic_category()};
    // The file system cannot refuse atomically: look first. Only our own folder is involved, so
    // nothing else creates the target in between.
    std::error_code ec;
    if (std::filesystem::symlink_status(to, ec).type() != std::filesystem::file_type::not_found) {
      return ec ? ec : std::make_error_code(std::errc::file_exists);
    }
    if (std::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
  }
  syncFolderOf(to);
  return {};
}

}  // namespace vnl
