#include "app/data_folder.h"

#include <algorithm>
#include <fstream>

#include "app/instance.h"
#include "build_settings.h"
#include "core/ascii.h"
#include "core/path_text.h"
#include "platform/file_lock.h"
#include "platform/folders.h"

namespace vnl {
namespace {

std::filesystem::path ownFolder(const std::filesystem::path& base) { return base / "Varnolist" / "data"; }

// Moves the earlier per-user data folder to its new place. Returns the folder to use this run: the
// new one when the move succeeded (or there was nothing to move), the earlier one when its data
// must stay where it is for now (an instance still runs on it, or it could not be moved whole).
std::filesystem::path moveEarlierData(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  if (!std::filesystem::is_directory(from, ec) || std::filesystem::exists(to, ec)) return to;
  {
    // A running earlier version writes its results by path; moving the folder under it would
    // lose its next save. Its lock tells.
    std::unique_ptr<FileLock> lock;
    if (std::filesystem::exists(from / kLockFileName, ec) &&
        FileLock::tryTake(from / kLockFileName, lock) == FileLock::Outcome::kHeld) {
      return from;
    }
  }
  std::filesystem::create_directories(to.parent_path(), ec);
  std::filesystem::rename(from, to, ec);
  if (ec) {
    // Another file system: copy, and remove the earlier folder only when everything arrived.
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, ec);
    if (ec) {
      std::filesystem::remove_all(to, ec);
      return from;
    }
    std::filesystem::remove_all(from, ec);
  }
  std::filesystem::remove(from.parent_path(), ec);  // "Varnolist", when nothing else is in it
  return to;
}

}  // namespace

bool packaged(const std::filesystem::path& exeFolder, std::string_view storeMarker) {
  if (!storeMarker.empty()) return true;
  return asciiLower(pathUtf8(exeFolder)).find("\\windowsapps\\") != std::string::npos;
}

std::filesystem::path chooseDataFolder(const std::filesystem::path& exeFolder, bool perUserOnly,
                                       const std::optional<std::filesystem::path>& userFolder,
                                       const std::optional<std::filesystem::path>& earlierUserFolder) {
  if (!perUserOnly) {
    std::filesystem::path probe = exeFolder / ".write-test";
    bool writable;
    {
      std::ofstream f(probe, std::ios::binary | std::ios::trunc);
      writable = static_cast<bool>(f);
    }
    if (writable) {
      std::error_code ec;
      std::filesystem::remove(probe, ec);
      return exeFolder;
    }
  }
  if (!userFolder) return exeFolder;
  std::filesystem::path data = ownFolder(*userFolder);
  if (earlierUserFolder && ownFolder(*earlierUserFolder) != data) {
    data = moveEarlierData(ownFolder(*earlierUserFolder), data);
  }
  std::error_code ec;
  std::filesystem::create_directories(data, ec);
  if (ec || !std::filesystem::is_directory(data)) return exeFolder;
  return data;
}

std::filesystem::path dataFolderFor(const std::filesystem::path& exeFolder) {
  // A program installed by the system's package manager lives in a folder that is not the user's
  // (and that root could write to): its data always goes to the per-user folder.
  const bool perUserOnly = packaged(exeFolder, build::kStoreBuild) || build::kSystemPackage;
  return chooseDataFolder(exeFolder, perUserOnly, userDataDir(), earlierUserDataDir());
}

std::filesystem::path appDir() { return dataFolderFor(exeDir()); }

}  // namespace vnl
