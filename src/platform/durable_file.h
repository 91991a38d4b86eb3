// Writing a file so that a crash or power loss at any moment leaves either the old or the new
// contents whole.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace vnl {

// Writes data to file (created or truncated) and flushes it to the disk. False on any failure.
bool writeFileSynced(const std::filesystem::path& file, std::string_view data);

// Appends bytes to the file being written; false once a write has failed.
using FileAppend = std::function<bool(std::string_view)>;
// The same for contents made piece by piece: produce appends them (and returns false to give up),
// so a large file never needs to exist in memory as a whole. False on any failure; then error,
// when given, receives the system's reason (std::errc::operation_canceled when produce gave up).
bool writeFileSynced(const std::filesystem::path& file, const std::function<bool(const FileAppend&)>& produce,
                     std::error_code* error = nullptr);

// Renames from over to (replacing it) and makes the rename itself durable. False on failure; then
// error, when given, receives the system's reason.
bool replaceFileDurably(const std::filesystem::path& from, const std::filesystem::path& to,
                        std::error_code* error = nullptr);

// Renames from to to, but never over an existing file: when to exists the error is
// std::errc::file_exists and nothing changes. Makes the rename durable. Empty on success.
std::error_code moveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vnl
