// The user's proxy choice from the settings, turned into the routers that requests go by, and the
// test of that choice the page offers.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/settings.h"
#include "fetch/proxy.h"

namespace vnl {

ProxySettings proxySettingsOf(const Config& c);

// The system's own proxy settings (Windows' Internet settings; none on Linux), for "system" mode.
SystemProxyHooks systemProxyHooks();

// A fresh router for the choice in c, with the system's settings behind "system".
std::shared_ptr<const ProxyRouter> proxyRouterFor(const Config& c);

// Fetches address once through router (the OpenStreetMap site's base address, for the page's
// test): {"ok": true, "status": <HTTP status>, "ms": <time taken>} for any answer, else
// {"ok": false, "error": <text>}. Like every request of the program, it never reaches the
// program's own server, and the text never holds the proxy's password.
nlohmann::ordered_json proxyTestReply(const std::shared_ptr<const ProxyRouter>& router,
                                      const std::string& address,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace vnl
