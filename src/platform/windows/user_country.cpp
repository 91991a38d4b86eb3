#include "platform/user_country.h"

#include "platform/windows/wide.h"

namespace vnl {

std::string userCountry() {
  GEOID id = GetUserGeoID(GEOCLASS_NATION);
  if (id == 0 || id == GEOID_NOT_AVAILABLE) return {};
  wchar_t buf[8] = {};
  if (GetGeoInfoW(id, GEO_ISO2, buf, 8, 0) == 0) return {};
  buf[7] = L'\0';  // the text ends at its first NUL, and within the buffer
  return win::narrow(buf);
}

}  // namespace vnl
