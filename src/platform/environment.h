// Environment values that name files.
#pragma once

#include <filesystem>
#include <optional>

namespace vnl {

// The path held by the environment variable name, or nothing when it is unset or empty. On
// Windows the value is read in UTF-16, so any folder name survives.
std::optional<std::filesystem::path> envPath(const char* name);

}  // namespace vnl
