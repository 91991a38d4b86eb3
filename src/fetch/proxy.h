// The way out to the web: which proxy, if any, each request goes through. The user chooses the
// system's proxy (the default), no proxy, or a proxy of their own; a ProxyRouter turns that
// choice into the route of each request, redirects included, since an automatic configuration
// may send every address another way.
//
// Whatever the choice, an address on this machine's loopback never goes to a proxy: a proxy on
// this machine (a common set-up for sign-on helpers) would otherwise connect to the program's own
// server for us, where the transport's own-address check cannot see it. Loopback addresses in any
// spelling, "localhost" and names that resolve here to loopback always go direct, where that check
// applies.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "fetch/url.h"

namespace vnl {

enum class ProxyMode { kSystem, kNone, kManual };

// "none" and "manual" give their modes; anything else, the empty text included, "system".
ProxyMode proxyModeFrom(std::string_view text);

// The user's choice. The password is a secret: it goes to the proxy and nowhere else.
struct ProxySettings {
  ProxyMode mode = ProxyMode::kSystem;
  std::string url;  // for kManual: "http://", "socks5://" or "socks5h://" with host and port
  std::string user;
  std::string password;
};

// A proxy's address.
struct ProxyAddress {
  std::string scheme;  // "http", "socks4", "socks5" or "socks5h"
  std::string host;    // an IPv6 address without brackets
  int port = 0;

  // "host:port", an IPv6 address in brackets: how messages name the proxy.
  std::string hostPort() const;
  // "scheme://host:port", as the transport hands it to curl.
  std::string str() const { return scheme + "://" + hostPort(); }
};

// Reads a proxy address: a scheme of "http", "socks5" or "socks5h" (none means "http"), a host and
// a port; a path of "/" is allowed, a user part is ignored (the settings hold user and password
// apart). Errors name what is wrong, never a user part.
Result<ProxyAddress> parseProxyAddress(std::string_view text);

// True when host, an address's host without port (brackets allowed), is on this machine's
// loopback: 127.0.0.0/8 and 0.0.0.0/8 in every IPv4 spelling ("127.1", "2130706433", "0x7f.1"),
// "::1", "::", their IPv4-mapped forms, and "localhost" or a name under ".localhost", with or
// without a final dot.
bool loopbackHost(std::string_view host);

// The current user's Internet settings on Windows (as WinHTTP reads them).
struct InternetSettings {
  bool autoDetect = false;    // find the configuration script on the network
  std::string autoConfigURL;  // the configuration script's address
  std::string proxy;          // "host:port", or per scheme: "http=host:port;https=host:port"
  std::string bypass;         // "<local>;*.example.com;10.*"
};

// What the system offers for "system" mode; both empty where the system has no such settings
// (then the usual environment variables apply).
struct SystemProxyHooks {
  // The current user's settings; nothing when they cannot be read.
  std::function<std::optional<InternetSettings>()> settings;
  // The proxy list the automatic configuration gives for url ("host:port; host2:port", empty for
  // direct); nothing when the script cannot be found or run.
  std::function<std::optional<std::string>(const std::string& url, const InternetSettings&)> proxyForURL;
};

// True when host, an address's host name without port, resolves here to a loopback address. The
// default asks the system's resolver and gives up after a short while (a name that takes longer is
// not one of this machine's own).
using LoopbackLookup = std::function<bool(const std::string& host)>;
LoopbackLookup systemLoopbackLookup();

// The route of one request.
struct ProxyRoute {
  std::optional<ProxyAddress> proxy;  // none: direct
  std::string user;                   // for the proxy
  std::string password;
  bool signOn = false;    // the Windows sign-on: Negotiate or NTLM with the user's own credentials
  bool fromUser = false;  // the user's own choice ("manual"), rather than the system's

  bool direct() const { return !proxy.has_value(); }
};

// Routes the requests of one job (or of one request of the maker's service). Lookups of the
// system's configuration are made once per host and kept for the router's life. Safe for use from
// several threads.
class ProxyRouter {
 public:
  explicit ProxyRouter(ProxySettings settings, SystemProxyHooks hooks = {},
                       LoopbackLookup lookup = systemLoopbackLookup());

  // The route of a request to target (an absolute http or https address). Error::proxy when the
  // user's own proxy address cannot be read.
  Result<ProxyRoute> routeFor(const Url& target) const;

  const ProxySettings& settings() const { return settings_; }

 private:
  Result<ProxyRoute> systemRoute(const Url& target, const std::string& host) const;
  std::optional<ProxyRoute> windowsRoute(const Url& target, const std::string& host) const;

  ProxySettings settings_;
  SystemProxyHooks hooks_;
  LoopbackLookup lookup_;

  mutable std::mutex mu_;  // guards the fields below
  mutable bool settingsRead_ = false;
  mutable std::optional<InternetSettings> internet_;
  mutable std::map<std::string, std::optional<ProxyRoute>> byHost_;  // automatic configuration, per host
  mutable std::map<std::string, bool> loopbackNames_;                // lookup results, per name
};

// Proxy route helpers, exposed for their tests.
namespace proxy_detail {
// The first proxy of a WinHTTP proxy list for a request with the given scheme ("http" or "https"):
// "host:port", "http=host:port;https=host:port" or "socks=host:port" entries, separated by ";" or
// white space. Nothing for an empty list or when no entry serves the scheme.
std::optional<ProxyAddress> pickFromList(std::string_view list, std::string_view scheme);
// True when host is on a WinHTTP bypass list ("<local>" for names without a dot, "*" wildcards,
// compared without regard to case).
bool onBypassList(std::string_view list, std::string_view host);
// True when host is on a curl-style no_proxy list ("*", names matched with their sub-domains, IP
// addresses and IPv4 ranges "10.0.0.0/8").
bool onNoProxyList(std::string_view list, std::string_view host);
}  // namespace proxy_detail

}  // namespace vnl
