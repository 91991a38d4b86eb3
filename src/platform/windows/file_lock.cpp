#include "platform/file_lock.h"

#include <windows.h>

#include <algorithm>

namespace vnl {
namespace {

// The lock covers one byte far beyond any content: a locked range cannot be read by other
// processes, and the second instance must read the address recorded in the file.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

}  // namespace

struct FileLock::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
  bool writable = false;
};

FileLock::FileLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

FileLock::~FileLock() {
  if (handle_ && handle_->file != INVALID_HANDLE_VALUE) CloseHandle(handle_->file);  // releases the lock
}

FileLock::Outcome FileLock::tryTake(const std::filesystem::path& file, std::unique_ptr<FileLock>& lock) {
  auto handle = std::make_unique<Handle>();
  // Others may open it meanwhile (to read the recorded address); only the byte lock excludes.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  handle->file = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  handle->writable = handle->file != INVALID_HANDLE_VALUE;
  if (handle->file == INVALID_HANDLE_VALUE) {
    handle->file = CreateFileW(file.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (handle->file == INVALID_HANDLE_VALUE) return Outcome::kNoAccess;
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  if (!LockFileEx(handle->file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD err = GetLastError();
    CloseHandle(handle->file);
    return err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING ? Outcome::kHeld : Outcome::kNoAccess;
  }
  lock.reset(new FileLock(std::move(handle)));
  return Outcome::kTaken;
}

bool FileLock::record(std::string_view text) {
  if (!handle_->writable) return false;
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(handle_->file, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_->file))
    return false;
  size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 20));
    if (!WriteFile(handle_->file, text.data() + done, chunk, &n, nullptr) || n == 0) return false;
    done += n;
  }
  return true;
}

long long currentProcessId() { return static_cast<long long>(GetCurrentProcessId()); }

std::optional<std::string> readLockedFile(const std::filesystem::path& file, size_t limit) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out(limit, '\0');
  size_t done = 0;
  while (done < limit) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(limit - done, 1 << 20));
    if (!ReadFile(h, out.data() + done, chunk, &n, nullptr) || n == 0) break;
    done += n;
  }
  CloseHandle(h);
  out.resize(done);
  return out;
}

}  // namespace vnl
