// Where the program keeps its files: the executable's folder when it is writable and the program
// is neither a store package nor installed by the system's package manager, else "Varnolist/data"
// in the per-user data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vnl {

// True for a store build (non-empty marker) or an executable under a "\windowsapps\" folder.
bool packaged(const std::filesystem::path& exeFolder, std::string_view storeMarker);

// The choice itself, with its inputs given: exeFolder is used when not perUserOnly and a file can
// be created in it; otherwise userFolder/Varnolist/data (created as needed); the executable's
// folder whenever no user folder is known or it cannot be created.
//
// earlierUserFolder is where earlier versions kept the per-user data: when
// earlierUserFolder/Varnolist/data exists and the new folder does not, the data moves over, once.
// While another instance still runs on the earlier folder it stays where it is for this run.
std::filesystem::path chooseDataFolder(const std::filesystem::path& exeFolder, bool perUserOnly,
                                       const std::optional<std::filesystem::path>& userFolder,
                                       const std::optional<std::filesystem::path>& earlierUserFolder = {});

// The data folder of this program when its executable is in exeFolder.
std::filesystem::path dataFolderFor(const std::filesystem::path& exeFolder);

// The data folder of this process.
std::filesystem::path appDir();

}  // namespace vnl
