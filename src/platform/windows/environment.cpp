#include "platform/environment.h"

#include <string>

#include "platform/windows/wide.h"

namespace vnl {

std::optional<std::filesystem::path> envPath(const char* name) {
  std::wstring value = win::envVar(win::widen(name).c_str());
  if (value.empty()) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace vnl
