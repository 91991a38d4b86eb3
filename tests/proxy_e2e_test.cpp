// Requests through real proxy servers: tinyproxy (HTTP, CONNECT tunnels, with and without basic
// authentication) and microsocks (SOCKS5 with a user and password). The fake sites carry names
// that only the proxy can resolve, so whatever reaches them went through it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "fetch/client.h"
#include "fetch/own_address.h"
#include "fetch/proxy.h"
#include "support/app_runner.h"
#include "support/fake_directories.h"
#include "support/fake_site.h"
#include "support/real_proxy.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using test::FakeSite;
using test::RealProxy;
using test::SeenRequest;

struct ProxyCase {
  const char* name;
  RealProxy::Kind kind;
  std::string user;
  std::string password;
};

const ProxyCase kProxies[] = {
    {"tinyproxy without a password", RealProxy::kTinyproxy, "", ""},
    {"tinyproxy with basic authentication", RealProxy::kTinyproxy, "anna", "pw-1.x_Y"},
    {"microsocks with a user and password", RealProxy::kMicrosocks, "anna", "pw-1.x_Y"},
};

// Each fake site under a name of its own that resolves to it for the proxy only.
std::string nameFor(const std::string& label) { return label + ".proxied.invalid"; }
std::string at(const std::string& label, const FakeSite& site) {
  return "http://" + nameFor(label) + ":" + std::to_string(site.port());
}

// What a proxy's log shows for a request to site: tinyproxy names the CONNECT target, microsocks
// the target it connected to, both by name and port.
std::string logMark(const std::string& label, const FakeSite& site) {
  return nameFor(label) + ":" + std::to_string(site.port());
}

std::shared_ptr<const ProxyRouter> manual(const RealProxy& proxy, const std::string& user,
                                          const std::string& password, const std::string& url = "") {
  return std::make_shared<const ProxyRouter>(
      ProxySettings{ProxyMode::kManual, url.empty() ? proxy.url() : url, user, password});
}

TEST(ThroughProxy, RequestsReachSitesOnlyThroughTheProxy) {
  FakeSite site;
  site.on("GET", "/page",
          [](const SeenRequest&, httplib::Response& res) { res.set_content("<p>hello</p>", "text/html"); });
  FakeSite other;
  other.on("GET", "/start",
           [&](const SeenRequest&, httplib::Response& res) { res.set_redirect(at("site", site) + "/page"); });
  for (const ProxyCase& p : kProxies) {
    SCOPED_TRACE(p.name);
    RealProxy proxy(p.kind, {{nameFor("site"), "127.0.0.1"}, {nameFor("other"), "127.0.0.1"}}, p.user,
                    p.password);
    ASSERT_TRUE(proxy.up()) << proxy.problem();
    const size_t before = site.requestCount();
    Context ctx;
    auto client = NewClient(0ns, {}, manual(proxy, p.user, p.password));
    // Directly and after a redirect from another site of the proxy's.
    for (const std::string& address : {at("site", site) + "/page", at("other", other) + "/start"}) {
      SCOPED_TRACE(address);
      auto r = client->Get(ctx, address);
      ASSERT_TRUE(r.ok()) << r.error->message();
      EXPECT_EQ(r.response->status, 200);
      EXPECT_EQ(r.response->body, "<p>hello</p>");
      EXPECT_EQ(r.response->url, at("site", site) + "/page");
    }
    ASSERT_EQ(site.requestCount() - before, 2u);
    for (size_t i = before; i < site.requestCount(); ++i) {
      EXPECT_EQ(site.requests()[i].header("Host"), nameFor("site") + ":" + std::to_string(site.port()));
      EXPECT_FALSE(site.requests()[i].hasHeader("Via"));
    }
    const std::string log = proxy.log();
    EXPECT_NE(log.find(logMark("site", site)), std::string::npos) << log;
    EXPECT_NE(log.find(logMark("other", other)), std::string::npos) << log;

    // Without the proxy the names lead nowhere.
    auto direct =
        NewClient(0ns, {}, std::make_shared<const ProxyRouter>(ProxySettings{ProxyMode::kNone, "", "", ""}));
    auto r = direct->Once(ctx, "GET", at("site", site) + "/page", nullptr, nullptr, 5s);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error->message().find("no such host"), std::string::npos) << r.error->message();
  }
}

TEST(ThroughProxy, EnvironmentVariablesServeSystemModeAndNoneIgnoresThem) {
  FakeSite site;
  site.on("GET", "/page",
          [](const SeenRequest&, httplib::Response& res) { res.set_content("env", "text/plain"); });
  RealProxy proxy(RealProxy::kTinyproxy, {{nameFor("site"), "127.0.0.1"}}, "anna", "pw-1.x_Y");
  ASSERT_TRUE(proxy.up()) << proxy.problem();
  const std::string withUser = "http://anna:pw-1.x_Y@127.0.0.1:" + std::to_string(proxy.port());
  ASSERT_EQ(setenv("http_proxy", withUser.c_str(), 1), 0);
  Context ctx;
  auto system = NewClient(0ns, {}, std::make_shared<const ProxyRouter>(ProxySettings{}));
  auto r = system->Get(ctx, at("site", site) + "/page");
  ASSERT_TRUE(r.ok()) << r.error->message();
  EXPECT_EQ(r.response->body, "env");

  auto none =
      NewClient(0ns, {}, std::make_shared<const ProxyRouter>(ProxySettings{ProxyMode::kNone, "", "", ""}));
  r = none->Once(ctx, "GET", at("site", site) + "/page", nullptr, nullptr, 5s);
  unsetenv("http_proxy");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error->message().find("no such host"), std::string::npos) << r.error->message();
  EXPECT_EQ(site.requestCount(), 1u);
}

TEST(ThroughProxy, RefusedCredentialsAndUnreachableProxiesCloseTheWayAtOnce) {
  FakeSite site;
  site.otherwise([](const SeenRequest&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  struct Case {
    std::string name;
    RealProxy::Kind kind;
    std::string user;      // the proxy's
    std::string password;  // the proxy's
    std::string tryUser;   // the client's
    std::string tryPassword;
    std::string want;  // in the message, after "proxy 127.0.0.1:<port> "
  };
  const Case kCases[] = {
      {"HTTP, wrong password", RealProxy::kTinyproxy, "anna", "pw-1", "anna", "wrong-pw",
       "refused the user name or password (HTTP 401)"},
      {"HTTP, no user given", RealProxy::kTinyproxy, "anna", "pw-1", "", "",
       "asks for a user name and password (HTTP 407)"},
      {"SOCKS, wrong password", RealProxy::kMicrosocks, "anna", "pw-1", "anna", "wrong-pw",
       "refused the user name or password (SOCKS)"},
      {"SOCKS, no user given", RealProxy::kMicrosocks, "anna", "pw-1", "", "",
       "asks for a user name and password (SOCKS)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RealProxy proxy(c.kind, {{nameFor("site"), "127.0.0.1"}}, c.user, c.password);
    ASSERT_TRUE(proxy.up()) << proxy.problem();
    Context ctx;
    // A real back-off: any retry would show in the time taken.
    auto client = NewClient(0ns, ClientOptions{nullptr, 30s}, manual(proxy, c.tryUser, c.tryPassword));
    const auto t0 = std::chrono::steady_clock::now();
    auto r = client->Get(ctx, at("site", site) + "/a");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error->isProxy()) << r.error->message();
    EXPECT_EQ(r.error->message(), "proxy 127.0.0.1:" + std::to_string(proxy.port()) + " " + c.want);
    EXPECT_EQ(r.error->message().find("wrong-pw"), std::string::npos);
    // The way stays closed for the client's life: nothing more is sent.
    ASSERT_TRUE(client->proxyFailure().has_value());
    auto again = client->Once(ctx, "GET", at("site", site) + "/b", nullptr, nullptr, 5s);
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(again.error->isProxy());
  }
  EXPECT_EQ(site.requestCount(), 0u);

  for (const char* scheme : {"http", "socks5h", "socks5"}) {
    SCOPED_TRACE(scheme);
    const int port = test::unusedLoopbackPort();
    auto router = std::make_shared<const ProxyRouter>(ProxySettings{
        ProxyMode::kManual, std::string(scheme) + "://127.0.0.1:" + std::to_string(port), "u", "secret-pw"});
    Context ctx;
    auto client = NewClient(0ns, ClientOptions{nullptr, 30s}, router);
    auto r = client->Get(ctx, "http://site.proxied.invalid/");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error->isProxy()) << r.error->message();
    EXPECT_EQ(r.error->message(),
              "proxy 127.0.0.1:" + std::to_string(port) + " cannot be reached (connection refused)");
  }
}

// A fake site playing the program's own server.
struct OwnServer {
  OwnServer() {
    site.otherwise([](const SeenRequest&, httplib::Response& res) {
      res.set_content("{\"ok\":true}", "application/json");
    });
    setOwnListenPort(site.port());
  }
  ~OwnServer() { setOwnListenPort(0); }
  FakeSite site;
};

// The eight ways of writing a loopback address that listing sites use to point back at the program.
const char* const kLoopbackSpellings[] = {"127.0.0.1", "localhost",          "127.1", "2130706433", "0x7f.1",
                                          "0.0.0.0",   "[::ffff:127.0.0.1]", "[::1]"};

TEST(ThroughProxy, LoopbackSpellingsNeverGoToTheProxy) {
  OwnServer own;
  FakeSite outside;
  outside.otherwise([&](const SeenRequest& req, httplib::Response& res) {
    res.set_redirect("http://" + req.path.substr(1) + ":" + std::to_string(own.site.port()) + "/api/quit");
  });
  for (const ProxyCase& p : kProxies) {
    SCOPED_TRACE(p.name);
    RealProxy proxy(p.kind, {{nameFor("outside"), "127.0.0.1"}}, p.user, p.password);
    ASSERT_TRUE(proxy.up()) << proxy.problem();
    for (const char* host : kLoopbackSpellings) {
      SCOPED_TRACE(host);
      Context ctx;
      auto client = NewClient(0ns, ClientOptions{nullptr, 30s}, manual(proxy, p.user, p.password));
      // Named directly and through a redirect from a site behind the proxy.
      for (const std::string& address :
           {"http://" + std::string(host) + ":" + std::to_string(own.site.port()) + "/api/quit",
            at("outside", outside) + "/" + host}) {
        auto r = client->Get(ctx, address);
        ASSERT_FALSE(r.ok()) << address;
        EXPECT_TRUE(r.error->isOwnAddress()) << r.error->message();
      }
    }
    EXPECT_EQ(proxy.log().find(":" + std::to_string(own.site.port())), std::string::npos) << proxy.log();
  }
  EXPECT_EQ(own.site.requestCount(), 0u);
  EXPECT_EQ(outside.requestCount(), std::size(kProxies) * std::size(kLoopbackSpellings));
}

// The program itself with a manual proxy in its settings: a job over a fake directory and the
// OpenStreetMap services, whose listings' web sites redirect to the program's own quit route in
// every loopback spelling.
TEST(ThroughProxyExecutable, JobsCompleteThroughEachProxyAndEndAtOnceWhenItFails) {
  auto directory = test::fakeDirectory("de_gelbeseiten");
  directory->serveListings(3);
  std::atomic<int> appPort{0};
  FakeSite websites;
  json nodes = json::array();
  for (size_t i = 0; i < std::size(kLoopbackSpellings); ++i) {
    const std::string host = kLoopbackSpellings[i];
    websites.on("GET", "/" + std::to_string(i), [&appPort, host](const SeenRequest&, httplib::Response& res) {
      res.set_redirect("http://" + host + ":" + std::to_string(appPort.load()) + "/api/quit");
    });
    nodes.push_back({{"type", "node"},
                     {"id", 7 + i},
                     {"lat", 52.5},
                     {"lon", 13.4},
                     {"tags",
                      {{"amenity", "dentist"},
                       {"name", "Praxis " + std::to_string(i)},
                       {"website", at("websites", websites) + "/" + std::to_string(i)}}}});
  }
  FakeSite overpass;
  overpass.on("POST", "/api/interpreter", [&](const SeenRequest&, httplib::Response& res) {
    res.set_content(json{{"elements", nodes}}.dump(), "application/json");
  });
  FakeSite nominatim;
  nominatim.on("GET", "/search", [](const SeenRequest&, httplib::Response& res) {
    res.set_content(
        test::readFile(std::filesystem::path(VNL_FIXTURES_DIR) / "osm" / "nominatim_berlin_relation.json"),
        "application/json");
  });
  const std::string interpreter = at("overpass", overpass) + "/api/interpreter";
  json endpoints = {{"overpass", {interpreter, interpreter, interpreter, interpreter}},
                    {"nominatim", at("nominatim", nominatim)},
                    {"osm_site", "https://osm.example"},
                    {"maker_site", "https://varnolist.example"}};
  endpoints[directory->endpointKey()] = at("directory", directory->site());
  const std::map<std::string, std::string> hosts = {{nameFor("directory"), "127.0.0.1"},
                                                    {nameFor("websites"), "127.0.0.1"},
                                                    {nameFor("overpass"), "127.0.0.1"},
                                                    {nameFor("nominatim"), "127.0.0.1"}};
  const json job = {{"sources", {"de_gelbeseiten", "de_osm"}},
                    {"keywords", {"Zahnarzt"}},
                    {"locations", {"Berlin"}},
                    {"translate", false},
                    {"websiteEmail", true}};

  for (const ProxyCase& p : kProxies) {
    SCOPED_TRACE(p.name);
    RealProxy proxy(p.kind, hosts, p.user, p.password);
    ASSERT_TRUE(proxy.up()) << proxy.problem();
    struct Run {
      const char* name;
      std::string url;
      std::string password;
      bool works;
    };
    std::vector<Run> runs = {{"the right settings", proxy.url(), p.password, true}};
    if (!p.password.empty()) runs.push_back({"a wrong password", proxy.url(), "wrong-pw", false});
    runs.push_back({"a proxy that cannot be reached",
                    "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()), p.password, false});
    for (const Run& run : runs) {
      SCOPED_TRACE(run.name);
      const size_t directoryBefore = directory->site().requestCount();
      const size_t overpassBefore = overpass.requestCount();
      json config = {{"lang", "en"},
                     {"autoLang", false},
                     {"stats", "no"},
                     {"proxyMode", "manual"},
                     {"proxyURL", run.url},
                     {"proxyUser", p.user},
                     {"proxyPassword", run.password}};
      test::AppRunner app(endpoints, {{"config.json", config.dump()}});
      ASSERT_TRUE(app.up());
      appPort = app.port();
      auto info = json::parse(app.get("/api/info").body);
      EXPECT_EQ(info["config"].value("proxyPasswordSet", false), !run.password.empty());
      EXPECT_EQ(app.get("/api/info").body.find("pw-1"), std::string::npos);

      const auto t0 = std::chrono::steady_clock::now();
      json state = app.runJob(job, 90s);
      ASSERT_FALSE(state.is_null());
      std::vector<std::string> statuses, codes;
      for (const auto& t : state["tasks"]) statuses.push_back(t["status"]);
      for (const auto& l : state["logs"]) codes.push_back(l["code"]);
      const std::string logs = state["logs"].dump();
      EXPECT_EQ(logs.find("wrong-pw"), std::string::npos);
      EXPECT_EQ(logs.find(p.password.empty() ? "\x01" : p.password), std::string::npos);
      if (run.works) {
        EXPECT_EQ(statuses, (std::vector<std::string>{"done", "done"})) << logs;
        // Three directory listings and the eight of OpenStreetMap, none with an e-mail from the
        // program's own address.
        EXPECT_EQ(state["changed"].size(), 11u) << logs;
        EXPECT_GT(directory->site().requestCount(), directoryBefore);
        EXPECT_GT(overpass.requestCount(), overpassBefore);
        const std::string log = proxy.log();
        EXPECT_NE(log.find(logMark("directory", directory->site())), std::string::npos) << log;
        EXPECT_NE(log.find(logMark("overpass", overpass)), std::string::npos) << log;
        EXPECT_NE(log.find(logMark("websites", websites)), std::string::npos) << log;
        EXPECT_EQ(log.find(":" + std::to_string(app.port())), std::string::npos) << log;
        std::this_thread::sleep_for(1s);  // a quit request would have ended it by now
        EXPECT_EQ(app.get("/api/info").status, 200);
      } else {
        // The first search fails on the proxy and the job ends there, without any retry.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
        EXPECT_EQ(statuses, (std::vector<std::string>{"error", "skipped"})) << logs;
        EXPECT_NE(std::find(codes.begin(), codes.end(), "proxy_error"), codes.end()) << logs;
        EXPECT_NE(logs.find("proxy 127.0.0.1:"), std::string::npos) << logs;
        EXPECT_EQ(directory->site().requestCount(), directoryBefore);
      }
    }
  }
}

}  // namespace
}  // namespace vnl
