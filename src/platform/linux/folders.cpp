#include "platform/folders.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vnl {
namespace {

// The XDG variable when it holds an absolute path (the base directory rules ignore relative
// ones), else the folder under the home folder.
std::optional<std::filesystem::path> xdgFolder(const char* variable, const char* underHome) {
  const char* xdg = std::getenv(variable);
  if (xdg != nullptr && *xdg == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::filesystem::path(home) / underHome;
  return std::nullopt;
}

}  // namespace

std::filesystem::path exeDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return ".";
  return exe.parent_path();
}

std::optional<std::filesystem::path> userDataDir() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> earlierUserDataDir() { return xdgFolder("XDG_CACHE_HOME", ".cache"); }

}  // namespace vnl
