#include "app/http_guard.h"

#include <string>

namespace vnl {

bool hostAllowed(std::string_view host) {
  if (size_t colon = host.rfind(':'); colon != std::string_view::npos) host = host.substr(0, colon);
  return host == "127.0.0.1" || host == "localhost";
}

bool originAllowed(bool hasOrigin, std::string_view origin, std::string_view host) {
  if (!hasOrigin) return true;
  return origin == "http://" + std::string(host);
}

bool fetchSiteAllowed(std::string_view fetchSite) {
  return fetchSite == "same-origin" || fetchSite == "none";
}

}  // namespace vnl
