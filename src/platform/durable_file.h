// Writing a file so that a crash or power loss at any moment leaves either the old or the new
// contents whole.
#pragma once

#include <filesystem>
#include <string_view>

namespace vnl {

// Writes data to file (created or truncated) and flushes it to the disk. False on any failure.
bool writeFileSynced(const std::filesystem::path& file, std::string_view data);

// Renames from over to (replacing it) and makes the rename itself durable. False on failure.
bool replaceFileDurably(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vnl
