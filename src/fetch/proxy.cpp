#include "fetch/proxy.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "core/ascii.h"

namespace vnl {
namespace {

// A name that the system's resolver has not answered within this time is taken as not one of this
// machine's own: names for this machine come from its hosts file, at once.
constexpr std::chrono::milliseconds kLookupLimit{1500};

bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// One part of an IPv4 address in the forms inet_aton reads: decimal, octal with a leading "0",
// hexadecimal with "0x". Nothing for anything else or a value above limit.
std::optional<uint64_t> ipv4Part(std::string_view s, uint64_t limit) {
  int base = 10;
  if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
    if (s.empty()) return uint64_t{0};  // "0x" alone reads as 0, as inet_aton has it
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0 || d >= base) return std::nullopt;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (v > limit) return std::nullopt;
  }
  return v;
}

// The first byte of an IPv4 address written in any form that resolvers and curl accept (one to
// four parts, the last filling the remaining bytes), or nothing when host is no such address.
std::optional<unsigned> ipv4FirstByte(std::string_view host) {
  std::string_view parts[4];
  size_t n = 0;
  for (;;) {
    size_t dot = host.find('.');
    if (n == 4) return std::nullopt;
    parts[n++] = host.substr(0, dot);
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  uint64_t first = 0;
  for (size_t i = 0; i < n; ++i) {
    const bool last = i + 1 == n;
    const uint64_t limit = last ? (uint64_t{1} << (8 * (4 - i))) - 1 : 255;
    auto v = ipv4Part(parts[i], limit);
    if (!v) return std::nullopt;
    if (i == 0) first = last ? *v >> 24 : *v;
  }
  return static_cast<unsigned>(first);
}

bool loopbackIPv6(const unsigned char ip[16]) {
  static constexpr unsigned char kZeros[12] = {};
  if (std::memcmp(ip, kZeros, 10) != 0) return false;
  if (ip[10] == 0xff && ip[11] == 0xff) return ip[12] == 127 || ip[12] == 0;  // ::ffff:a.b.c.d
  return std::memcmp(ip + 10, kZeros, 5) == 0 && ip[15] <= 1;                 // :: and ::1
}

// Glob match with "*" only, without regard to case; linear in practice for the short patterns
// of a bypass list (one star backtrack point at a time).
bool globMatch(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && asciiLower(pattern[p]) == asciiLower(text[t])) {
      ++p;
      ++t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits at any of the separator characters, dropping empty entries.
template <class F>
void eachEntry(std::string_view list, std::string_view separators, F&& f) {
  while (!list.empty()) {
    size_t end = list.find_first_of(separators);
    std::string_view entry = trimmed(list.substr(0, end));
    if (!entry.empty()) f(entry);
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
}

std::optional<uint32_t> plainIPv4(std::string_view s) {
  uint32_t v = 0;
  size_t parts = 0;
  while (true) {
    size_t dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    if (!isDigits(part) || part.size() > 3) return std::nullopt;
    unsigned n = static_cast<unsigned>(std::atoi(std::string(part).c_str()));
    if (n > 255) return std::nullopt;
    v = v << 8 | n;
    ++parts;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  if (parts != 4) return std::nullopt;
  return v;
}

// The proxy named by the usual environment variables for a request with scheme: "https_proxy"
// (or "HTTPS_PROXY") for https, "http_proxy" for http (lower case only, as curl has it), then
// "all_proxy" or "ALL_PROXY". Empty when none is set.
std::string environmentProxy(std::string_view scheme) {
  auto get = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
  };
  std::string value;
  if (scheme == "https") {
    value = get("https_proxy");
    if (value.empty()) value = get("HTTPS_PROXY");
  } else {
    value = get("http_proxy");
  }
  if (value.empty()) value = get("all_proxy");
  if (value.empty()) value = get("ALL_PROXY");
  return value;
}

std::string environmentNoProxy() {
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return v;
  }
  return {};
}

// An environment proxy written with its user part: user and password for the proxy, percent
// escapes decoded, as curl reads them.
void takeUserPart(std::string_view text, ProxyRoute& route) {
  size_t scheme = text.find("://");
  std::string_view rest = scheme == std::string_view::npos ? text : text.substr(scheme + 3);
  size_t at = rest.substr(0, rest.find('/')).rfind('@');
  if (at == std::string_view::npos) return;
  std::string_view info = rest.substr(0, at);
  size_t colon = info.find(':');
  auto decoded = [](std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      auto hi = i + 2 < s.size() ? ipv4Part(std::string("0x") + s[i + 1], 15) : std::nullopt;
      auto lo = i + 2 < s.size() ? ipv4Part(std::string("0x") + s[i + 2], 15) : std::nullopt;
      if (s[i] == '%' && hi && lo) {
        out += static_cast<char>(*hi * 16 + *lo);
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  };
  route.user = decoded(info.substr(0, colon));
  if (colon != std::string_view::npos) route.password = decoded(info.substr(colon + 1));
}

}  // namespace

ProxyMode proxyModeFrom(std::string_view text) {
  if (text == "none") return ProxyMode::kNone;
  if (text == "manual") return ProxyMode::kManual;
  return ProxyMode::kSystem;
}

std::string ProxyAddress::hostPort() const {
  const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

Result<ProxyAddress> parseProxyAddress(std::string_view text) {
  std::string s(trimmed(text));
  if (s.empty()) return Error::proxy("no proxy address is set");
  if (s.find("://") == std::string::npos) s = "http://" + s;
  auto u = parseURL(s);
  // The parser's message may quote the text, and with it a password written into it.
  if (!u.ok()) return Error::proxy("the proxy address cannot be read");
  ProxyAddress a;
  a.scheme = u->scheme;
  if (a.scheme != "http" && a.scheme != "socks5" && a.scheme != "socks5h") {
    return Error::proxy("the proxy address must start with http://, socks5:// or socks5h://");
  }
  a.host = u->hostname();
  if (a.host.empty()) return Error::proxy("the proxy address has no host");
  if ((!u->path.empty() && u->path != "/") || !u->rawQuery.empty() || !u->fragment.empty()) {
    return Error::proxy("the proxy address must be only a host and a port");
  }
  const std::string port = u->port();
  if (!isDigits(port) || port.size() > 5 || std::atoi(port.c_str()) < 1 || std::atoi(port.c_str()) > 65535) {
    return Error::proxy("the proxy address needs a port (" + a.scheme + "://" + a.host + ":port)");
  }
  a.port = std::atoi(port.c_str());
  return a;
}

bool loopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return false;
  std::string lower = asciiLower(std::string(host));
  if (lower == "localhost" || lower.ends_with(".localhost")) return true;
  if (lower.find(':') != std::string::npos) {
    unsigned char ip[16];
    std::string plain = lower.substr(0, lower.find('%'));  // a zone does not change the address
    return inet_pton(AF_INET6, plain.c_str(), ip) == 1 && loopbackIPv6(ip);
  }
  auto first = ipv4FirstByte(lower);
  return first && (*first == 127 || *first == 0);
}

LoopbackLookup systemLoopbackLookup() {
  return [](const std::string& host) {
    // The resolver cannot be interrupted: it runs on a thread of its own, which the caller stops
    // waiting for after the limit (the thread then ends by itself when the resolver returns).
    struct Shared {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      bool loopback = false;
    };
    auto shared = std::make_shared<Shared>();
    try {
      std::thread([shared, host] {
        bool found = false;
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &list) == 0) {
          for (addrinfo* a = list; a != nullptr && !found; a = a->ai_next) {
            if (a->ai_family == AF_INET) {
              const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
              unsigned char first = reinterpret_cast<const unsigned char*>(&in->sin_addr)[0];
              found = first == 127 || first == 0;
            } else if (a->ai_family == AF_INET6) {
              const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
              found = loopbackIPv6(reinterpret_cast<const unsigned char*>(&in6->sin6_addr));
            }
          }
          freeaddrinfo(list);
        }
        std::lock_guard lock(shared->mu);
        shared->done = true;
        shared->loopback = found;
        shared->cv.notify_all();
      }).detach();
    } catch (const std::exception&) {
      return false;
    }
    std::unique_lock lock(shared->mu);
    shared->cv.wait_for(lock, kLookupLimit, [&] { return shared->done; });
    return shared->done && shared->loopback;
  };
}

namespace proxy_detail {

std::optional<ProxyAddress> pickFromList(std::string_view list, std::string_view scheme) {
  std::optional<ProxyAddress> plain, forScheme, socks;
  eachEntry(list, "; \t\r\n", [&](std::string_view entry) {
    std::string_view kind;
    if (size_t eq = entry.find('='); eq != std::string_view::npos) {
      kind = entry.substr(0, eq);
      entry = entry.substr(eq + 1);
    }
    std::string text(entry);
    bool socksEntry = equalFoldASCII(kind, "socks");
    if (socksEntry && text.find("://") == std::string::npos) text = "socks5://" + text;
    auto a = parseProxyAddress(text);
    if (!a.ok()) return;
    if (socksEntry) {
      a->scheme = "socks4";  // what the Windows settings mean by a SOCKS proxy
      if (!socks) socks = *a;
    } else if (kind.empty()) {
      if (!plain) plain = *a;
    } else if (equalFoldASCII(kind, scheme) && !forScheme) {
      forScheme = *a;
    }
  });
  if (forScheme) return forScheme;
  if (plain) return plain;
  return socks;
}

bool onBypassList(std::string_view list, std::string_view host) {
  bool hit = false;
  eachEntry(list, "; \t\r\n,", [&](std::string_view entry) {
    if (hit) return;
    if (equalFoldASCII(entry, "<local>")) {
      hit = host.find('.') == std::string_view::npos && host.find(':') == std::string_view::npos;
      return;
    }
    if (size_t scheme = entry.find("://"); scheme != std::string_view::npos) entry.remove_prefix(scheme + 3);
    // A port on an entry ("*.example.com:8080") is not told apart: the host decides.
    if (size_t colon = entry.rfind(':');
        colon != std::string_view::npos && entry.find(':') == colon && isDigits(entry.substr(colon + 1))) {
      entry = entry.substr(0, colon);
    }
    hit = globMatch(entry, host);
  });
  return hit;
}

bool onNoProxyList(std::string_view list, std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.ends_with('.')) host.remove_suffix(1);
  const auto hostIP = plainIPv4(host);
  bool hit = false;
  eachEntry(list, ", \t", [&](std::string_view entry) {
    if (hit) return;
    if (entry == "*") {
      hit = true;
      return;
    }
    if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']')
      entry = entry.substr(1, entry.size() - 2);
    if (size_t slash = entry.find('/'); slash != std::string_view::npos) {
      auto net = plainIPv4(entry.substr(0, slash));
      std::string_view bits = entry.substr(slash + 1);
      if (!net || !hostIP || !isDigits(bits) || bits.size() > 2) return;
      int n = std::atoi(std::string(bits).c_str());
      if (n > 32) return;
      uint32_t mask = n == 0 ? 0 : ~uint32_t{0} << (32 - n);
      hit = (*net & mask) == (*hostIP & mask);
      return;
    }
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.ends_with('.')) entry.remove_suffix(1);
    if (entry.empty()) return;
    hit = equalFoldASCII(host, entry) ||
          (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
           equalFoldASCII(host.substr(host.size() - entry.size()), entry));
  });
  return hit;
}

}  // namespace proxy_detail

ProxyRouter::ProxyRouter(ProxySettings settings, SystemProxyHooks hooks, LoopbackLookup lookup)
    : settings_(std::move(settings)), hooks_(std::move(hooks)), lookup_(std::move(lookup)) {}

Result<ProxyRoute> ProxyRouter::routeFor(const Url& target) const {
  const std::string host = asciiLower(target.hostname());
  if (settings_.mode == ProxyMode::kNone || loopbackHost(host)) return ProxyRoute{};

  Result<ProxyRoute> route = ProxyRoute{};
  if (settings_.mode == ProxyMode::kManual) {
    auto address = parseProxyAddress(settings_.url);
    if (!address.ok()) return address.error();
    ProxyRoute r;
    r.proxy = *address;
    r.user = settings_.user;
    r.password = settings_.password;
    r.fromUser = true;
    route = std::move(r);
  } else {
    route = systemRoute(target, host);
  }
  if (!route.ok() || route->direct()) return route;

  // A name that this machine resolves to its own loopback goes direct as well: the proxy might
  // resolve it the same way and connect to this machine for us.
  if (lookup_ && !host.empty() && host.find(':') == std::string::npos) {
    std::optional<bool> known;
    {
      std::lock_guard lock(mu_);
      if (auto it = loopbackNames_.find(host); it != loopbackNames_.end()) known = it->second;
    }
    if (!known) {
      known = lookup_(host);  // outside the lock: it may take a moment
      std::lock_guard lock(mu_);
      loopbackNames_.emplace(host, *known);
    }
    if (*known) return ProxyRoute{};
  }
  return route;
}

Result<ProxyRoute> ProxyRouter::systemRoute(const Url& target, const std::string& host) const {
  if (auto r = windowsRoute(target, host)) return *r;
  std::string text = environmentProxy(target.scheme);
  if (text.empty() || proxy_detail::onNoProxyList(environmentNoProxy(), host)) return ProxyRoute{};
  // socks4a and https proxies of the environment are not offered by the settings either; what
  // cannot be read is reported like the user's own address would be.
  auto address = parseProxyAddress(text);
  if (!address.ok()) return Error::proxy("the proxy of the environment: " + address.error().message());
  ProxyRoute r;
  r.proxy = *address;
  takeUserPart(text, r);
  if (r.user.empty()) {
    r.user = settings_.user;
    r.password = settings_.password;
  }
  return r;
}

std::optional<ProxyRoute> ProxyRouter::windowsRoute(const Url& target, const std::string& host) const {
  if (!hooks_.settings) return std::nullopt;
  std::optional<InternetSettings> internet;
  {
    std::lock_guard lock(mu_);
    if (!settingsRead_) {
      settingsRead_ = true;
      internet_ = hooks_.settings();
    }
    internet = internet_;
  }
  if (!internet) return std::nullopt;
  const bool automatic = internet->autoDetect || !internet->autoConfigURL.empty();
  if (!automatic && internet->proxy.empty()) return std::nullopt;  // direct: the environment may say more

  auto withCredentials = [&](std::optional<ProxyAddress> address) {
    ProxyRoute r;
    r.proxy = std::move(address);
    if (r.proxy) {
      r.user = settings_.user;
      r.password = settings_.password;
      r.signOn = settings_.user.empty();
    }
    return r;
  };
  auto fixed = [&]() -> ProxyRoute {
    if (internet->proxy.empty() || proxy_detail::onBypassList(internet->bypass, host)) return ProxyRoute{};
    return withCredentials(proxy_detail::pickFromList(internet->proxy, target.scheme));
  };
  if (!automatic || !hooks_.proxyForURL) return fixed();

  // The automatic configuration, once per scheme and host for the router's life.
  const std::string key = target.scheme + "://" + asciiLower(target.host);
  {
    std::lock_guard lock(mu_);
    if (auto it = byHost_.find(key); it != byHost_.end()) {
      if (it->second) return *it->second;
      return fixed();
    }
  }
  std::optional<std::string> list = hooks_.proxyForURL(target.scheme + "://" + target.host + "/", *internet);
  std::optional<ProxyRoute> found;
  if (list) found = withCredentials(proxy_detail::pickFromList(*list, target.scheme));
  {
    std::lock_guard lock(mu_);
    byHost_.emplace(key, found);
  }
  // No script found or it failed: the fixed proxy, if any, as Windows itself falls back.
  return found ? *found : fixed();
}

}  // namespace vnl
