#include "platform/user_country.h"

namespace vnl {

std::string localeTerritory(std::string_view locale) {
  size_t underscore = locale.find('_');
  if (underscore == std::string_view::npos) return {};
  std::string_view rest = locale.substr(underscore + 1);
  rest = rest.substr(0, rest.find_first_of(".@"));
  if (rest.size() != 2) return {};
  std::string out;
  for (char c : rest) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return {};
    out += c;
  }
  return out;
}

}  // namespace vnl
