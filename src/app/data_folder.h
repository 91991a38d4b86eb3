// Where the program keeps its files: the executable's folder when it is writable and the program
// is not a store package, else "Varnolist/data" in the per-user cache folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vnl {

// True for a store build (non-empty marker) or an executable under a "\windowsapps\" folder.
bool packaged(const std::filesystem::path& exeFolder, std::string_view storeMarker);

// The choice itself, with its inputs given: exeFolder is used when not packaged and a file can be
// created in it; otherwise cacheFolder/Varnolist/data (created as needed); the executable's folder
// whenever no cache folder is known or it cannot be created.
std::filesystem::path chooseDataFolder(const std::filesystem::path& exeFolder, bool isPackaged,
                                       const std::optional<std::filesystem::path>& cacheFolder);

// The data folder of this process.
std::filesystem::path appDir();

}  // namespace vnl
