// The checks in front of every request of the local server.
#pragma once

#include <array>
#include <string_view>

namespace vnl {

// Host header check: the header cut at its last ':' must be exactly "127.0.0.1" or "localhost"
// (case-sensitive). Anything else, an empty header included, is refused.
bool hostAllowed(std::string_view host);

// Headers that a proxy adds to what it passes on, and that the browser showing the page never
// sends. A request that carries any of them came through a proxy, whatever its Host says: the
// program's own requests never go to a proxy for a loopback address, so a proxy that still
// delivers one here (a proxy on this machine, set up to resolve names its own way) is refused.
inline constexpr std::array<std::string_view, 3> kForwardingHeaders = {"Via", "Forwarded", "X-Forwarded-For"};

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
