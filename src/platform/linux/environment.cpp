#include "platform/environment.h"

#include <cstdlib>

namespace vnl {

std::optional<std::filesystem::path> envPath(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::filesystem::path(v);
}

}  // namespace vnl
