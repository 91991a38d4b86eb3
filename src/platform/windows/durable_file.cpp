#include "platform/durable_file.h"

#include <windows.h>

namespace vnl {

bool writeFileSynced(const std::filesystem::path& file, std::string_view data) {
  return writeFileSynced(file, [data](const FileAppend& append) { return append(data); });
}

bool writeFileSynced(const std::filesystem::path& file, const std::function<bool(const FileAppend&)>& produce,
                     std::error_code* error) {
  std::error_code reason;
  const auto fail = [&reason] {
    if (!reason) reason = std::error_code(static_cast<int>(GetLastError()), std::system_category());
  };
  HANDLE h =
      CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    return false;
  }
  bool failed = false;
  const FileAppend append = [h, &failed, &fail](std::string_view data) {
    const char* p = data.data();
    size_t left = data.size();
    while (!failed && left > 0) {
      DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
      DWORD written = 0;
      failed = !WriteFile(h, p, chunk, &written, nullptr) || written == 0;
      if (failed) fail();
      p += written;
      left -= written;
    }
    return !failed;
  };
  bool ok = produce(append) && !failed;
  if (!ok && !reason) reason = std::make_error_code(std::errc::operation_canceled);
  if (ok && !FlushFileBuffers(h)) {
    fail();
    ok = false;
  }
  if (!CloseHandle(h) && ok) {
    fail();
    ok = false;
  }
  if (!ok && error) *error = reason;
  return ok;
}

bool replaceFileDurably(const std::filesystem::path& from, const std::filesystem::path& to,
                        std::error_code* error) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  if (error) *error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
  return false;
}

std::error_code moveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)
    return std::make_error_code(std::errc::file_exists);
  return {static_cast<int>(err), std::system_category()};
}

}  // namespace vnl
