// Per-user and program folders.
#pragma once

#include <filesystem>
#include <optional>

namespace vnl {

// The folder of the running executable; "." when its path cannot be determined.
std::filesystem::path exeDir();

// The per-user folder for application data that must last: the local application-data folder on
// Windows ("LOCALAPPDATA"); $XDG_DATA_HOME, else ~/.local/share, on Linux. Nothing when the
// platform gives none.
std::optional<std::filesystem::path> userDataDir();

// Where earlier versions kept that data, when it differs from userDataDir(): on Linux the cache
// folder ($XDG_CACHE_HOME, else ~/.cache), which cleaners empty; nothing on Windows.
std::optional<std::filesystem::path> earlierUserDataDir();

}  // namespace vnl
