#include "platform/user_country.h"

#include <cstdlib>

namespace vnl {

std::string userCountry() {
  const char* locale = std::getenv("LC_ALL");
  if (locale == nullptr || *locale == '\0') locale = std::getenv("LANG");
  if (locale == nullptr) return {};
  return localeTerritory(locale);
}

}  // namespace vnl
