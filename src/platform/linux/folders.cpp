#include "platform/folders.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vnl {

std::filesystem::path exeDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return ".";
  return exe.parent_path();
}

std::optional<std::filesystem::path> userCacheDir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && *xdg == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".cache";
  return std::nullopt;
}

}  // namespace vnl
