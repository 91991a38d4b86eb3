// Per-user and program folders.
#pragma once

#include <filesystem>
#include <optional>

namespace vnl {

// The folder of the running executable; "." when its path cannot be determined.
std::filesystem::path exeDir();

// The per-user local application-data cache folder, or nothing when the platform gives none.
std::optional<std::filesystem::path> userCacheDir();

}  // namespace vnl
