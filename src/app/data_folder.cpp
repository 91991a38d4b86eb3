#include "app/data_folder.h"

#include <algorithm>
#include <fstream>

#include "build_settings.h"
#include "core/ascii.h"
#include "core/path_text.h"
#include "platform/folders.h"

namespace vnl {

bool packaged(const std::filesystem::path& exeFolder, std::string_view storeMarker) {
  if (!storeMarker.empty()) return true;
  return asciiLower(pathUtf8(exeFolder)).find("\\windowsapps\\") != std::string::npos;
}

std::filesystem::path chooseDataFolder(const std::filesystem::path& exeFolder, bool isPackaged,
                                       const std::optional<std::filesystem::path>& cacheFolder) {
  if (!isPackaged) {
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
  if (!cacheFolder) return exeFolder;
  std::filesystem::path data = *cacheFolder / "Varnolist" / "data";
  std::error_code ec;
  std::filesystem::create_directories(data, ec);
  if (ec || !std::filesystem::is_directory(data)) return exeFolder;
  return data;
}

std::filesystem::path appDir() {
  std::filesystem::path exe = exeDir();
  return chooseDataFolder(exe, packaged(exe, build::kStoreBuild), userCacheDir());
}

}  // namespace vnl
