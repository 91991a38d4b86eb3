// An exclusive lock on a file that the system releases when the process ends, however it ends:
// one data folder, one running program.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vnl {

class FileLock {
 public:
  enum class Outcome {
    kTaken,     // this process holds the lock now
    kHeld,      // another process holds it
    kNoAccess,  // the file can be neither created nor opened (a folder nobody may write to)
  };

  // Tries once, without waiting, to take the lock on file, creating the file when it is missing.
  // On kTaken, lock holds the lock until it is destroyed or the process ends.
  static Outcome tryTake(const std::filesystem::path& file, std::unique_ptr<FileLock>& lock);

  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Replaces the file's contents with text, for other processes to read while the lock is held.
  // False when the file cannot be written (it was opened for reading only).
  bool record(std::string_view text);

 private:
  struct Handle;
  explicit FileLock(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// This process's id, as the system's process list shows it.
long long currentProcessId();

// The first limit bytes of file, read while another process may hold its lock; nothing when it
// cannot be read.
std::optional<std::string> readLockedFile(const std::filesystem::path& file, size_t limit);

}  // namespace vnl
