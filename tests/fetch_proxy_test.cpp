// The way out: proxy addresses, loopback spellings, the no-proxy and bypass lists, and the routes a
// router gives for each choice, the Windows Internet settings read through fake system hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fetch/proxy.h"

namespace vnl {
namespace {

Url url(const std::string& text) { return parseURL(text).value(); }

// Sets environment variables for one scope and puts the old values back.
class Env {
 public:
  Env(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    for (const auto& [name, value] : values) setenv(name, value, 1);
  }
  ~Env() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// No name resolves here to loopback, and the test sees which names were asked.
struct Lookup {
  LoopbackLookup fn() {
    return [this](const std::string& host) {
      asked.push_back(host);
      return host == "home.example";
    };
  }
  std::vector<std::string> asked;
};

// The same without keeping the names asked.
LoopbackLookup homeIsLoopback() {
  return [](const std::string& host) { return host == "home.example"; };
}

std::string describe(const Result<ProxyRoute>& r) {
  if (!r.ok()) return "error: " + r.error().message();
  if (r->direct()) return "direct";
  std::string s = r->proxy->str();
  if (!r->user.empty()) s += " as " + r->user;
  if (r->signOn) s += " with sign-on";
  return s;
}

TEST(ProxyAddress, ReadsSchemeHostAndPortAndNamesWhatIsWrong) {
  struct Case {
    const char* text;
    const char* want;  // "scheme://host:port" or the error message
  };
  const Case kCases[] = {
      {"http://proxy.example:3128", "http://proxy.example:3128"},
      {"  proxy.example:8080/ ", "http://proxy.example:8080"},
      {"socks5://10.0.0.1:1080", "socks5://10.0.0.1:1080"},
      {"SOCKS5H://[::1]:1080", "socks5h://[::1]:1080"},
      {"http://anna:secret@proxy.example:3128", "http://proxy.example:3128"},
      {"", "no proxy address is set"},
      {"https://proxy.example:443", "the proxy address must start with http://, socks5:// or socks5h://"},
      {"ftp://proxy.example:21", "the proxy address must start with http://, socks5:// or socks5h://"},
      {"http://proxy.example", "the proxy address needs a port (http://proxy.example:port)"},
      {"http://proxy.example:0", "the proxy address needs a port (http://proxy.example:port)"},
      {"http://proxy.example:70000", "the proxy address needs a port (http://proxy.example:port)"},
      {"http://proxy.example:3128/path", "the proxy address must be only a host and a port"},
      {"http://:3128", "the proxy address has no host"},
      {"http://anna:se cret\x01@proxy.example:3128", "the proxy address cannot be read"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    auto a = parseProxyAddress(c.text);
    if (a.ok()) {
      EXPECT_EQ(a->str(), c.want);
    } else {
      EXPECT_TRUE(a.error().isProxy());
      EXPECT_EQ(a.error().message(), c.want);
    }
  }
}

TEST(ProxyAddress, LoopbackInEverySpelling) {
  for (const char* host : {"127.0.0.1", "127.1", "2130706433", "0x7f.1", "0177.0.0.1", "127.255.255.254",
                           "0.0.0.0", "0", "[::1]", "::1", "[::]", "[::ffff:127.0.0.1]", "[0:0:0:0:0:0:0:1]",
                           "localhost", "LOCALHOST", "localhost.", "app.localhost", "127.0.0.1."}) {
    EXPECT_TRUE(loopbackHost(host)) << host;
  }
  for (const char* host :
       {"128.0.0.1", "10.0.0.1", "1.127.0.0", "0x80.1", "[::2]", "[fe80::1]", "localhost.example",
        "mylocalhost", "127.0.0.1.example", "256.0.0.1", "example.com", ""}) {
    EXPECT_FALSE(loopbackHost(host)) << host;
  }
}

TEST(ProxyLists, NoProxyAndBypassEntries) {
  struct Case {
    const char* list;
    const char* host;
    bool noProxy;  // curl-style no_proxy
    bool bypass;   // WinHTTP bypass list (";" separated; "," also taken)
  };
  const Case kCases[] = {
      {"*", "any.example", true, true},
      {"example.com", "example.com", true, true},
      {"example.com", "www.example.com", true, false},
      {".example.com", "www.example.com", true, false},
      {"*.example.com", "www.example.com", false, true},
      {"example.com", "badexample.com", false, false},
      {"10.0.0.0/8", "10.1.2.3", true, false},
      {"10.0.0.0/8", "11.1.2.3", false, false},
      {"10.*", "10.1.2.3", false, true},
      {"<local>", "intranet", false, true},
      {"<local>", "intranet.example", false, false},
      {"a.example, b.example", "b.example", true, true},
      {"http://*.corp.example:8080", "x.corp.example", false, true},
      {"", "example.com", false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.host);
    EXPECT_EQ(proxy_detail::onNoProxyList(c.list, c.host), c.noProxy);
    EXPECT_EQ(proxy_detail::onBypassList(c.list, c.host), c.bypass);
  }
  // A long hostile entry stays fast: the glob has one backtrack point at a time.
  std::string many(5000, '*');
  EXPECT_FALSE(proxy_detail::onBypassList(many + "x", std::string(5000, 'a')));
}

TEST(ProxyLists, WinHttpProxyListPerScheme) {
  struct Case {
    const char* list;
    const char* scheme;
    const char* want;  // "" for none
  };
  const Case kCases[] = {
      {"proxy.corp:8080", "https", "http://proxy.corp:8080"},
      {"http=web.corp:80;https=tls.corp:8443", "https", "http://tls.corp:8443"},
      {"http=web.corp:80;https=tls.corp:8443", "http", "http://web.corp:80"},
      {"https=tls.corp:8443", "http", ""},
      {"socks=socks.corp:1080", "https", "socks4://socks.corp:1080"},
      {"first.corp:3128; second.corp:3128", "http", "http://first.corp:3128"},
      {"not a proxy", "http", ""},
      {"", "http", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.list) + " for " + c.scheme);
    auto a = proxy_detail::pickFromList(c.list, c.scheme);
    EXPECT_EQ(a ? a->str() : std::string(), c.want);
  }
}

TEST(ProxyRouter, ManualNoneAndEnvironmentRoutes) {
  Env env({{"http_proxy", "http://envproxy.example:3128"},
           {"HTTPS_PROXY", "http://eve:pa%24s@tlsproxy.example:3129"},
           {"no_proxy", "intranet.example,10.0.0.0/8"}});
  struct Case {
    const char* name;
    ProxySettings settings;
    const char* address;
    const char* want;
  };
  const ProxySettings manual{ProxyMode::kManual, "socks5h://127.0.0.9:1080", "anna", "pw"};
  const Case kCases[] = {
      {"manual", manual, "https://www.example.org/x", "socks5h://127.0.0.9:1080 as anna"},
      {"manual, the loopback address", manual, "http://127.0.0.1:47821/api/quit", "direct"},
      {"manual, another loopback spelling", manual, "http://2130706433:47821/api/quit", "direct"},
      {"manual, an IPv4-mapped loopback", manual, "http://[::ffff:127.0.0.1]:47821/", "direct"},
      {"manual, localhost", manual, "http://localhost:47821/api/quit", "direct"},
      {"manual, a name that resolves here to loopback", manual, "http://home.example:47821/", "direct"},
      {"manual, no_proxy is the system's, not the user's", manual, "http://intranet.example/",
       "socks5h://127.0.0.9:1080 as anna"},
      {"manual without an address",
       {ProxyMode::kManual, "", "", ""},
       "http://www.example.org/",
       "error: no proxy address is set"},
      {"none ignores the environment",
       {ProxyMode::kNone, "http://x.example:1", "", ""},
       "http://www.example.org/",
       "direct"},
      {"system: http_proxy for http", {}, "http://www.example.org/", "http://envproxy.example:3128"},
      {"system: HTTPS_PROXY for https, with its user",
       {},
       "https://www.example.org/",
       "http://tlsproxy.example:3129 as eve"},
      {"system: no_proxy by name", {}, "http://www.intranet.example/", "direct"},
      {"system: no_proxy by range", {}, "http://10.1.2.3/", "direct"},
      {"system: loopback", {}, "http://127.0.0.1:47821/", "direct"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Lookup lookup;
    ProxyRouter router(c.settings, {}, lookup.fn());
    EXPECT_EQ(describe(router.routeFor(url(c.address))), c.want);
  }
  // The password of an environment proxy is read like curl reads it.
  ProxyRouter router({}, {}, homeIsLoopback());
  EXPECT_EQ(router.routeFor(url("https://www.example.org/"))->password, "pa$s");

  // Names are looked up once per router; loopback literals and "none" never.
  Lookup lookup;
  ProxyRouter manualRouter(manual, {}, lookup.fn());
  for (const char* a :
       {"http://a.example/", "https://a.example/2", "http://b.example/", "http://127.0.0.1/"}) {
    (void)manualRouter.routeFor(url(a));
  }
  EXPECT_EQ(lookup.asked, (std::vector<std::string>{"a.example", "b.example"}));
}

TEST(ProxyRouter, EnvironmentWithoutProxyIsDirect) {
  Env env({});
  ProxyRouter router({}, {}, homeIsLoopback());
  EXPECT_EQ(describe(router.routeFor(url("https://www.example.org/"))), "direct");
}

// The Windows Internet settings, as the platform's WinHTTP calls would give them.
struct FakeWindows {
  SystemProxyHooks hooks() {
    SystemProxyHooks h;
    h.settings = [this]() {
      ++settingsReads;
      return settings;
    };
    h.proxyForURL = [this](const std::string& address,
                           const InternetSettings& s) -> std::optional<std::string> {
      scriptAsks.push_back(address);
      EXPECT_EQ(s.autoConfigURL, settings->autoConfigURL);
      if (!scriptWorks) return std::nullopt;
      // The script sends the intranet direct and everything else to the company proxy.
      if (address.find("intranet") != std::string::npos) return std::string();
      return std::string("pac.corp:8080; backup.corp:8080");
    };
    return h;
  }
  std::optional<InternetSettings> settings;
  bool scriptWorks = true;
  int settingsReads = 0;
  std::vector<std::string> scriptAsks;
};

TEST(ProxyRouter, WindowsSettingsFixedProxyScriptAndSignOn) {
  Env env({{"https_proxy", "http://envproxy.example:3128"}});
  struct Case {
    const char* name;
    std::optional<InternetSettings> settings;
    bool scriptWorks;
    ProxySettings choice;
    std::vector<std::pair<const char*, const char*>> routes;  // address -> route
    size_t scriptAsks;
  };
  const InternetSettings fixed{false, "", "http=web.corp:80;https=tls.corp:8443", "<local>;*.intranet.corp"};
  const InternetSettings script{false, "http://wpad.corp/proxy.pac", "", ""};
  const InternetSettings scriptAndFixed{true, "http://wpad.corp/proxy.pac", "fallback.corp:3128", ""};
  const Case kCases[] = {
      {"a fixed proxy per scheme with its bypass list, the user's own sign-on",
       fixed,
       true,
       {},
       {{"https://www.example.org/", "http://tls.corp:8443 with sign-on"},
        {"http://www.example.org/", "http://web.corp:80 with sign-on"},
        {"http://wiki.intranet.corp/", "direct"},
        {"http://printer/", "direct"},
        {"http://127.0.0.1:47821/api/quit", "direct"}},
       0},
      {"a user set in the settings signs in instead",
       fixed,
       true,
       {ProxyMode::kSystem, "", "anna", "pw"},
       {{"https://www.example.org/", "http://tls.corp:8443 as anna"}},
       0},
      {"a configuration script, asked once per host",
       script,
       true,
       {},
       {{"https://www.example.org/a", "http://pac.corp:8080 with sign-on"},
        {"https://www.example.org/b", "http://pac.corp:8080 with sign-on"},
        {"http://www.example.org/c", "http://pac.corp:8080 with sign-on"},
        {"https://intranet.corp/", "direct"},
        {"https://intranet.corp/again", "direct"},
        {"http://localhost:47821/", "direct"}},
       3},
      {"a script that cannot be found falls back to the fixed proxy",
       scriptAndFixed,
       false,
       {},
       {{"https://www.example.org/", "http://fallback.corp:3128 with sign-on"},
        {"https://www.example.org/x", "http://fallback.corp:3128 with sign-on"}},
       1},
      {"no proxy in the settings: the environment",
       InternetSettings{},
       true,
       {},
       {{"https://www.example.org/", "http://envproxy.example:3128"}},
       0},
      {"settings that cannot be read: the environment",
       std::nullopt,
       true,
       {},
       {{"https://www.example.org/", "http://envproxy.example:3128"}},
       0},
      {"manual ignores the settings",
       fixed,
       true,
       {ProxyMode::kManual, "http://own.example:3128", "", ""},
       {{"https://www.example.org/", "http://own.example:3128"}},
       0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeWindows windows;
    windows.settings = c.settings;
    windows.scriptWorks = c.scriptWorks;
    ProxyRouter router(c.choice, windows.hooks(), homeIsLoopback());
    for (const auto& [address, want] : c.routes) {
      SCOPED_TRACE(address);
      EXPECT_EQ(describe(router.routeFor(url(address))), want);
    }
    EXPECT_EQ(windows.scriptAsks.size(), c.scriptAsks);
    EXPECT_LE(windows.settingsReads, 1);  // read once for the router's life
  }
}

}  // namespace
}  // namespace vnl
