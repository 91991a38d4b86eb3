#include "app/proxy_choice.h"

#include "core/version.h"
#include "fetch/context.h"
#include "fetch/transport.h"
#include "platform/system_proxy.h"

namespace vnl {

ProxySettings proxySettingsOf(const Config& c) {
  ProxySettings s;
  s.mode = proxyModeFrom(c.proxyMode);
  s.url = c.proxyURL;
  s.user = c.proxyUser;
  s.password = c.proxyPassword;
  return s;
}

SystemProxyHooks systemProxyHooks() {
  SystemProxyHooks hooks;
  hooks.settings = []() -> std::optional<InternetSettings> {
    auto c = userProxyConfig();
    if (!c) return std::nullopt;
    return InternetSettings{c->autoDetect, c->autoConfigURL, c->proxy, c->bypass};
  };
  hooks.proxyForURL = [](const std::string& url, const InternetSettings& s) {
    return proxyForURL(url, s.autoDetect, s.autoConfigURL);
  };
  return hooks;
}

std::shared_ptr<const ProxyRouter> proxyRouterFor(const Config& c) {
  return std::make_shared<const ProxyRouter>(proxySettingsOf(c), systemProxyHooks());
}

nlohmann::ordered_json proxyTestReply(const std::shared_ptr<const ProxyRouter>& router,
                                      const std::string& address, std::chrono::milliseconds timeout) {
  if (address.empty()) return {{"ok", false}, {"error", "no address to test"}};
  Transport transport(router);
  TransferRequest req;
  req.method = "GET";
  req.url = address;
  req.headers = {{"User-Agent", std::string(kAppName) + "/" + kAppVersion},
                 {"Accept", "text/html,*/*;q=0.5"}};
  req.timeout = timeout;
  req.bodyCap = 64 * 1024;  // the answer's status is what counts
  Context ctx;
  const auto started = std::chrono::steady_clock::now();
  auto reply = transport.perform(ctx, req);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
          .count();
  if (!reply.ok()) return {{"ok", false}, {"error", reply.error().message()}};
  return {{"ok", true}, {"status", reply->status}, {"ms", ms}};
}

}  // namespace vnl
