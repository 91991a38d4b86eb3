// The checks in front of every request of the local server.
#pragma once

#include <string_view>

namespace vnl {

// Host header check: the header cut at its last ':' must be exactly "127.0.0.1" or "localhost"
// (case-sensitive). Anything else, an empty header included, is refused.
bool hostAllowed(std::string_view host);

// Cross-origin check for API routes: a browser sends Origin with requests that another page
// makes; only the program's own page, "http://" + the request's Host, may use the API. A request
// without Origin (same-origin GETs, non-browser clients) passes.
bool originAllowed(bool hasOrigin, std::string_view origin, std::string_view host);

// Fetch-metadata check for API routes, for the requests another site makes without Origin (an
// image, a script tag, a followed link): browsers label every request with Sec-Fetch-Site. Only
// "same-origin" (the program's own page) and "none" (a typed address, a bookmark) pass, compared
// exactly as browsers send them; any other value, an empty one included, is refused. A request
// without the header (a script, curl, an older browser) has nothing to check and passes.
bool fetchSiteAllowed(std::string_view fetchSite);

}  // namespace vnl
