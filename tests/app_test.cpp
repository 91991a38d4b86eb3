// Start-up pieces of the shell: data folder, log, request guards, the settings file, and the API
// routes served over real HTTP on loopback.
#include "app/app.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "app/data_folder.h"
#include "app/http_guard.h"
#include "app/instance.h"
#include "app/log.h"
#include "app/quit_running.h"
#include "app/server.h"
#include "app/settings.h"
#include "core/endpoints.h"
#include "platform/file_lock.h"
#include "support/job_helpers.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using nlohmann::ordered_json;
using json = nlohmann::json;
using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(DataFolder, ExecutableFolderWhenWritableElsePerUserCache) {
  TempDir tmp;
  auto cache = tmp / "cache";
  EXPECT_EQ(chooseDataFolder(tmp.path(), false, cache), tmp.path());
  EXPECT_FALSE(std::filesystem::exists(tmp / ".write-test"));
  EXPECT_FALSE(std::filesystem::exists(cache));

  auto missing = tmp / "no-such-folder";  // cannot take a file, whoever runs the test
  EXPECT_EQ(chooseDataFolder(missing, false, cache), cache / "Varnolist" / "data");
  EXPECT_TRUE(std::filesystem::is_directory(cache / "Varnolist" / "data"));
  EXPECT_EQ(chooseDataFolder(tmp.path(), true, cache), cache / "Varnolist" / "data");
  EXPECT_EQ(chooseDataFolder(missing, false, std::nullopt), missing);
  writeFile(tmp / "file", "x");  // a cache "folder" that is a file cannot hold ours
  EXPECT_EQ(chooseDataFolder(missing, true, tmp / "file"), missing);

  EXPECT_TRUE(packaged("C:\\Program Files\\WindowsApps\\Varnolist_1.9.1\\", ""));
  EXPECT_TRUE(packaged("/opt/varnolist", "store"));
  EXPECT_FALSE(packaged("C:\\Tools\\Varnolist", ""));
}

// Per-user data that earlier versions kept in the cache folder moves to the data folder, once;
// while an earlier instance still runs on it, it stays where it is for that run.
TEST(DataFolder, EarlierPerUserDataMovesOnce) {
  TempDir tmp;
  const auto missing = tmp / "no-such-folder";
  const auto earlier = tmp / "cache" / "Varnolist" / "data";
  const auto current = tmp / "share" / "Varnolist" / "data";
  std::filesystem::create_directories(earlier);
  writeFile(earlier / "resultats.json", "[]");
  writeFile(earlier / ".install-id", "id");

  {
    std::unique_ptr<FileLock> running;
    ASSERT_EQ(FileLock::tryTake(earlier / kLockFileName, running), FileLock::Outcome::kTaken);
    EXPECT_EQ(chooseDataFolder(missing, true, tmp / "share", tmp / "cache"), earlier);
    EXPECT_FALSE(std::filesystem::exists(tmp / "share"));
  }
  EXPECT_EQ(chooseDataFolder(missing, true, tmp / "share", tmp / "cache"), current);
  EXPECT_EQ(readFile(current / "resultats.json"), "[]");
  EXPECT_EQ(readFile(current / ".install-id"), "id");
  EXPECT_FALSE(std::filesystem::exists(tmp / "cache" / "Varnolist"));

  // Once: what turns up in the earlier place later is not mixed into the current data.
  std::filesystem::create_directories(earlier);
  writeFile(earlier / "resultats.json", "[1]");
  EXPECT_EQ(chooseDataFolder(missing, true, tmp / "share", tmp / "cache"), current);
  EXPECT_EQ(readFile(current / "resultats.json"), "[]");
  // A writable executable folder outside a package still keeps the data beside the program.
  EXPECT_EQ(chooseDataFolder(tmp.path(), false, tmp / "share", tmp / "cache"), tmp.path());
  EXPECT_EQ(readFile(earlier / "resultats.json"), "[1]");
}

TEST(Log, RotatesOnlyAboveOneMebibyte) {
  struct Case {
    std::uintmax_t size;
    bool kept;
  } cases[] = {{kLogSizeLimit, true}, {kLogSizeLimit + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    TempDir tmp;
    writeFile(tmp / "varnolist.log", std::string(c.size, 'a'));
    ASSERT_TRUE(openLog(tmp.path()));
    logLine("hello");
    std::string text = readFile(tmp / "varnolist.log");
    std::string line = text.substr(c.kept ? c.size : 0);
    EXPECT_EQ(text.size(), (c.kept ? c.size : 0) + line.size());
    // "YYYY/MM/DD HH:MM:SS hello\n"
    ASSERT_EQ(line.size(), 26u) << line;
    for (size_t i : {4u, 7u}) EXPECT_EQ(line[i], '/');
    for (size_t i : {13u, 16u}) EXPECT_EQ(line[i], ':');
    EXPECT_EQ(line.substr(19), " hello\n");
  }
}

TEST(Guards, HostOriginAndFetchSite) {
  struct Case {
    const char* host;
    bool allowed;
  } hosts[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:47821", true},
      {"localhost", true},
      {"localhost:80", true},
      {"LOCALHOST", false},
      {"Localhost:47821", false},
      {"[::1]:47821", false},
      {"[::1]", false},
      {"", false},
      {"evil.example", false},
      {"127.0.0.1.evil.example", false},
      {"localhost.:1", false},
      {"127.0.0.2", false},
  };
  for (const auto& c : hosts) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(hostAllowed(c.host), c.allowed);
  }
  EXPECT_TRUE(originAllowed(false, "", "127.0.0.1:47821"));
  EXPECT_TRUE(originAllowed(true, "http://127.0.0.1:47821", "127.0.0.1:47821"));
  EXPECT_FALSE(originAllowed(true, "http://evil.example", "127.0.0.1:47821"));
  EXPECT_FALSE(originAllowed(true, "null", "127.0.0.1:47821"));
  EXPECT_FALSE(originAllowed(true, "http://localhost:47821", "127.0.0.1:47821"));

  // Browsers send these values in lower case; nothing else is taken for them. The HTTP server
  // library drops a header line with an empty value, so the empty value is checked here only.
  struct FetchSite {
    const char* value;
    bool allowed;
  } fetchSites[] = {
      {"same-origin", true},
      {"none", true},
      {"cross-site", false},
      {"same-site", false},
      {"", false},
      {"Same-Origin", false},
      {"NONE", false},
      {"same-origin ", false},
      {"same-origin,none", false},
  };
  for (const auto& c : fetchSites) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(fetchSiteAllowed(c.value), c.allowed);
  }
}

// The lock file is outside input like any other: only the address form this program writes is
// ever probed or opened in a window.
TEST(FolderLock, RecordedAddressIsOnlyTheProgramsOwnForm) {
  EXPECT_EQ(recordedBase(lockRecord(42, "http://127.0.0.1:47821/")), "http://127.0.0.1:47821/");
  EXPECT_EQ(nlohmann::json::parse(lockRecord(42, "")).dump(), R"({"base":"","pid":42})");
  const char* refused[] = {
      R"({"base":""})",
      R"({"base":"http://127.0.0.1:47821"})",
      R"({"base":"http://127.0.0.1:0/"})",
      R"({"base":"http://127.0.0.1:65536/"})",
      R"({"base":"http://127.0.0.1:047821/"})",
      R"({"base":"http://127.0.0.1:47821/api/clear"})",
      R"({"base":"http://evil.example:80/"})",
      R"({"base":"http://127.0.0.1:80@evil.example/"})",
      R"({"base":"https://127.0.0.1:47821/"})",
      R"({"base":"javascript:alert(1)//"})",
      R"({"base":5})",
      R"(["http://127.0.0.1:47821/"])",
      "not json",
      "",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(recordedBase(text), "");
  }
}

TEST(FolderLock, ClaimTakesWaitsAndHandsOver) {
  TempDir tmp;
  FolderClaim first = claimDataFolder(tmp.path(), std::chrono::milliseconds(0));
  ASSERT_EQ(first.kind, FolderClaim::kOwn);
  ASSERT_TRUE(first.lock->record(lockRecord(1, "")));

  // Held, with no address yet: the claim keeps trying for its wait, then gives up.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(claimDataFolder(tmp.path(), std::chrono::milliseconds(600)).kind, FolderClaim::kBusy);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));

  // Held by an instance that answers at the recorded address: hand over to it.
  httplib::Server instance;
  instance.Get("/api/info", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"version":"1.9.1"})", "application/json");
  });
  int port = instance.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { instance.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  ASSERT_TRUE(first.lock->record(lockRecord(1, base)));
  FolderClaim second = claimDataFolder(tmp.path(), std::chrono::seconds(5));
  EXPECT_EQ(second.kind, FolderClaim::kHandOver);
  EXPECT_EQ(second.base, base);
  EXPECT_EQ(second.lock, nullptr);
  instance.stop();
  serving.join();

  // A lock released while the next start waits is taken.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first.lock.reset();
  });
  EXPECT_EQ(claimDataFolder(tmp.path(), std::chrono::seconds(5)).kind, FolderClaim::kOwn);
  release.join();
}

TEST(Settings, FileFormAndReminderDecisions) {
  constexpr int64_t now = 1'800'000'000;
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    bool remind;
  } cases[] = {
      {"first run", nullptr, false},
      {"malformed file", "{", false},
      {"window closed, never reminded", R"({"lastExit": "x"})", true},
      {"quit through the page", R"({"lastExit": "app", "donReminded": 1})", false},
      {"reminded exactly 30 days ago", R"({"lastExit": "x", "donReminded": 1797408000})", false},
      {"one second more", R"({"lastExit": "x", "donReminded": 1797407999})", true},
      {"time far in the past", R"({"lastExit": "x", "donReminded": -9223372036854775808})", true},
      {"time in the future", R"({"lastExit": "x", "donReminded": 9223372036854775807})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    if (c.file) writeFile(tmp / "config.json", c.file);
    Settings s(tmp / "config.json");
    s.load();
    EXPECT_EQ(s.startSession(now), c.remind);
    EXPECT_EQ(s.snapshot().lastExit, "x");
  }

  TempDir tmp;
  Settings s(tmp / "config.json");
  s.load();
  s.startSession(now);
  EXPECT_EQ(readFile(tmp / "config.json"),
            "{\n  \"lang\": \"\",\n  \"autoLang\": false,\n  \"stats\": \"\",\n  \"lastExit\": \"x\"\n}");
  s.setLanguage("de", true);
  s.markDonReminded(now);
  s.setLastExit("app");
  EXPECT_EQ(readFile(tmp / "config.json"),
            "{\n  \"lang\": \"de\",\n  \"autoLang\": true,\n  \"stats\": \"\",\n  \"lastExit\": \"app\",\n"
            "  \"donReminded\": 1800000000\n}");
  Settings again(tmp / "config.json");
  again.load();
  EXPECT_EQ(again.snapshot(), s.snapshot());
  // Unknown members are dropped at the next write.
  writeFile(tmp / "config.json", R"({"lang": "fr", "extra": [1]})");
  again.load();
  again.setLastExit("x");
  EXPECT_EQ(readFile(tmp / "config.json").find("extra"), std::string::npos);
}

TEST(Settings, ProxyChoiceInTheFileAfterTheRunRecordAndOnlyWhenSet) {
  TempDir tmp;
  Settings s(tmp / "config.json");
  s.load();
  s.markDonReminded(1800000000);
  const std::string withoutProxy = readFile(tmp / "config.json");
  EXPECT_EQ(withoutProxy.find("proxy"), std::string::npos);

  s.setProxy({"manual", "http://proxy.invalid:3128", "anna", "s3cret", false});
  EXPECT_EQ(
      readFile(tmp / "config.json"),
      "{\n  \"lang\": \"\",\n  \"autoLang\": false,\n  \"stats\": \"\",\n  \"donReminded\": 1800000000,\n"
      "  \"proxyMode\": \"manual\",\n  \"proxyURL\": \"http://proxy.invalid:3128\",\n"
      "  \"proxyUser\": \"anna\",\n  \"proxyPassword\": \"s3cret\"\n}");
  // The file holds a secret: its owner alone may read it.
  auto perms = std::filesystem::status(tmp / "config.json").permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The form the page sees never carries the password, only that one is set.
  EXPECT_EQ(configJSON(s.snapshot()).dump(),
            R"({"lang":"","autoLang":false,"stats":"","donReminded":1800000000,"proxyMode":"manual",)"
            R"("proxyURL":"http://proxy.invalid:3128","proxyUser":"anna","proxyPasswordSet":true})");
  Settings again(tmp / "config.json");
  again.load();
  EXPECT_EQ(again.snapshot(), s.snapshot());

  // Back to "system" with nothing set: the file is as it was, but for the mode.
  s.setProxy({"system", "", "", "", true});
  EXPECT_EQ(readFile(tmp / "config.json"),
            withoutProxy.substr(0, withoutProxy.size() - 2) + ",\n  \"proxyMode\": \"system\"\n}");

  // A file made earlier with wider rights is narrowed at the next write.
  std::filesystem::permissions(tmp / "config.json", std::filesystem::perms::all);
  s.setLastExit("x");
  perms = std::filesystem::status(tmp / "config.json").permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The API over real HTTP: a server set up exactly as at start, on a free loopback port.
class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.load();
    ctx_.shutdown = [this](std::chrono::milliseconds wait) {
      shutdownWait_.store(static_cast<int>(wait.count()));
    };
    setupServer(server_, ctx_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }

  test::RawReply request(const std::string& method, const std::string& path, const std::string& extraHeaders,
                         const std::string& body = "", int timeoutMs = 5000) {
    std::string req = method + " " + path + " HTTP/1.1\r\n" + extraHeaders + "Connection: close\r\n";
    if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return test::rawRequest(port_, req + "\r\n" + body, timeoutMs);
  }
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }

  TempDir tmp_;
  Settings settings_{tmp_ / "config.json"};
  Texts texts_ = Texts::parse(R"({"en": {"a": "A"}})").value();
  Dictionary dictionary_ = loadDictionary(
      R"([{"en": "dentist", "de": "Zahnarzt", "osm": "amenity=dentist"}])", tmp_ / "motscles.json");
  test::FakeSource source_{"xx_a", "en"};
  Manager manager_{tmp_.path(), test::fakeOptions({{"xx_a", &source_}})};
  MakerService service_{Endpoints{}, false};  // every maker's address empty
  AppContext ctx_{tmp_.path(), settings_, texts_, dictionary_, manager_, service_};
  std::atomic<int> shutdownWait_{-1};
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(ApiTest, InfoReplyMembersAndHeaders) {
  ctx_.donRemind.store(true);
  auto r = request("GET", "/api/info", host());
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.headers.find("Content-Type: application/json; charset=utf-8"), std::string::npos);
  EXPECT_NE(r.headers.find("Cache-Control: no-store"), std::string::npos);
  ASSERT_FALSE(r.body.empty());
  EXPECT_EQ(r.body.back(), '\n');
  auto v = nlohmann::ordered_json::parse(r.body);
  std::vector<std::string> keys;
  for (auto& [k, _] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "sources", "config", "statsAvailable", "donRemind"}));
  EXPECT_EQ(v["version"], "1.9.1");
  ASSERT_EQ(v["sources"].size(), 51u);
  EXPECT_EQ(v["sources"][0].dump(),
            R"({"id":"de_gelbeseiten","country":"DE","name":"Gelbe Seiten","lang":"de","ready":true})");
  EXPECT_EQ(v["sources"][50]["id"], "lt_osm");
  EXPECT_EQ(v["config"].dump(), R"({"lang":"","autoLang":false,"stats":""})");
  EXPECT_EQ(v["statsAvailable"], false);
  EXPECT_EQ(v["donRemind"], true);
}

TEST_F(ApiTest, ForeignHostsAndOriginsAreRefusedWithoutTouchingTheStamp) {
  struct Case {
    std::string headers;
    std::string path;
    int status;
  } cases[] = {
      {"Host: localhost\r\n", "/api/info", 200},
      {"Host: LOCALHOST\r\n", "/api/info", 403},
      {"Host: [::1]:" + std::to_string(port_) + "\r\n", "/api/info", 403},
      {"Host: \r\n", "/api/info", 403},
      {"", "/", 403},
      {"Host: evil.example\r\n", "/", 403},
      {host() + "Origin: http://evil.example\r\n", "/api/info", 403},
      {host() + "Origin: http://127.0.0.1:" + std::to_string(port_) + "\r\n", "/api/info", 200},
      {host() + "Origin: http://evil.example\r\n", "/", 200},  // the page itself is not an API route
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers + c.path);
    ctx_.lastRequest.store(7);
    auto r = request("GET", c.path, c.headers);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(r.body, "forbidden\n");
      EXPECT_EQ(ctx_.lastRequest.load(), 7);
    } else {
      EXPECT_GT(ctx_.lastRequest.load(), 7);
    }
  }
  // A cross-origin POST cannot quit the program.
  auto r = request("POST", "/api/quit", host() + "Origin: http://evil.example\r\n");
  EXPECT_EQ(r.status, 403);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(shutdownWait_.load(), -1);
}

// Browsers label every request with Sec-Fetch-Site, also those another site makes without an
// Origin header (an image, a script tag, a link): only the page itself and a typed address may
// reach the API.
TEST_F(ApiTest, CrossSiteRequestsWithoutOriginAreRefused) {
  source_.setSearch([](Context&, Client&, const Query&, Emitter& out) -> Status {
    out.Add(test::listing("xx_a", 1));
    return {};
  });
  ASSERT_EQ(request("POST", "/api/start", host(), R"({"sources": ["xx_a"], "keywords": ["a"]})").body,
            "{\"ok\":true}\n");
  ASSERT_TRUE(test::waitIdle(manager_));
  ASSERT_EQ(manager_.Snapshot().size(), 1u);

  struct Case {
    const char* headers;
    const char* path;
    int status;
  } cases[] = {
      {"Sec-Fetch-Site: cross-site\r\n", "/api/clear", 403},
      {"Sec-Fetch-Site: same-site\r\n", "/api/clear", 403},
      {"Sec-Fetch-Site: cross-site\r\n", "/api/stop", 403},
      {"Sec-Fetch-Site: cross-site\r\n", "/api/quit", 403},
      {"Sec-Fetch-Site: cross-site\r\n", "/api/info", 403},
      {"Sec-Fetch-Site: Same-Origin\r\n", "/api/clear", 403},
      {"Sec-Fetch-Site: same-origin, cross-site\r\n", "/api/clear", 403},
      {"Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: cross-site\r\n", "/api/clear", 403},
      {"sec-fetch-site: cross-site\r\n", "/api/clear", 403},
      {"Sec-Fetch-Site: cross-site\r\n", "/", 200},  // the page itself is not an API route
      {"Sec-Fetch-Site: same-origin\r\n", "/api/info", 200},
      {"Sec-Fetch-Site: none\r\n", "/api/info", 200},
      {"", "/api/info", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.headers) + c.path);
    ctx_.lastRequest.store(7);
    auto r = request("GET", c.path, host() + c.headers);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(r.body, "forbidden\n");
      EXPECT_EQ(ctx_.lastRequest.load(), 7);
    } else {
      EXPECT_GT(ctx_.lastRequest.load(), 7);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(shutdownWait_.load(), -1);
  EXPECT_EQ(manager_.Snapshot().size(), 1u);

  // The page's own request still clears.
  EXPECT_EQ(request("POST", "/api/clear", host() + "Sec-Fetch-Site: same-origin\r\n").body,
            "{\"ok\":true}\n");
  EXPECT_TRUE(manager_.Snapshot().empty());
}

// A link opened from outside the browser (a mail, a document, a spreadsheet cell) arrives as a GET
// labelled "Sec-Fetch-Site: none", which the cross-site guard lets through for reading: the routes
// that change something must refuse it, and every other method but POST.
TEST_F(ApiTest, RoutesThatActTakePostOnly) {
  std::atomic<int> searches{0};
  source_.setSearch([&searches](Context&, Client&, const Query&, Emitter& out) -> Status {
    ++searches;
    out.Add(test::listing("xx_a", 1));
    return {};
  });
  ASSERT_EQ(request("POST", "/api/start", host(), R"({"sources": ["xx_a"], "keywords": ["a"]})").body,
            "{\"ok\":true}\n");
  ASSERT_TRUE(test::waitIdle(manager_));
  ctx_.donRemind.store(true);
  const std::string link = host() + "Sec-Fetch-Site: none\r\n";
  const char* paths[] = {"/api/clear",        "/api/stop",
                         "/api/quit",         "/api/stats-consent?answer=yes&lang=de",
                         "/api/don-reminded", "/api/start"};
  for (const char* method : {"GET", "HEAD", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    for (const char* path : paths) {
      SCOPED_TRACE(std::string(method) + " " + path);
      auto r = request(method, path, link, R"({"sources": ["xx_a"], "keywords": ["b"]})");
      EXPECT_EQ(r.status, 405);
      EXPECT_NE((r.headers + "\r\n").find("Allow: POST\r\n"), std::string::npos) << r.headers;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(manager_.Snapshot().size(), 1u);
  EXPECT_EQ(searches.load(), 1);
  EXPECT_EQ(shutdownWait_.load(), -1);
  EXPECT_EQ(settings_.snapshot().stats, "");
  EXPECT_TRUE(ctx_.donRemind.load());
  EXPECT_EQ(settings_.snapshot().donReminded, 0);

  // The reading routes still answer a link, and the page's own POSTs still act.
  EXPECT_EQ(request("GET", "/api/info", link).status, 200);
  EXPECT_EQ(request("POST", "/api/stats-consent?answer=no", link).body, "{\"ok\":true,\"enabled\":false}\n");
  EXPECT_EQ(settings_.snapshot().stats, "no");
  EXPECT_EQ(request("POST", "/api/clear", link).body, "{\"ok\":true}\n");
  EXPECT_TRUE(manager_.Snapshot().empty());
}

// No other site may frame any reply, and the page loads nothing that is not its own but its data:
// favicon. Refusals carry the headers too: a framed error page is still a frame.
TEST_F(ApiTest, EveryReplyForbidsFramingAndThePageLoadsOnlyItsOwn) {
  struct Case {
    std::string method, path, headers, body;
    int status;
  } cases[] = {
      {"GET", "/", host(), "", 200},
      {"GET", "/app.js", host(), "", 200},
      {"GET", "/api/info", host(), "", 200},
      {"GET", "/nothing.txt", host(), "", 404},
      {"GET", "/", "Host: evil.example\r\n", "", 403},
      {"GET", "/api/clear", host(), "", 405},
      {"POST", "/api/config", host(), std::string((1 << 20) + 1, ' '), 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto r = request(c.method, c.path, c.headers, c.body);
    EXPECT_EQ(r.status, c.status);
    const std::string headers = r.headers + "\r\n";  // each line ends alike
    EXPECT_NE(headers.find("\nX-Frame-Options: DENY\r\n"), std::string::npos) << r.headers;
    EXPECT_NE(
        headers.find("\nContent-Security-Policy: default-src 'self'; script-src 'self'; style-src 'self'; "
                     "worker-src 'self'; connect-src 'self'; img-src 'self' data:; object-src 'none'; "
                     "base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n"),
        std::string::npos)
        << r.headers;
  }
}

// What the installer runs before it replaces the program: the holder of the data folder is asked
// to quit at the address in its lock file, through the same guards as its own page, and the
// command returns once the lock is free.
TEST_F(ApiTest, QuitRunningAsksTheRecordedInstanceAndWaitsForItsLock) {
  using namespace std::chrono_literals;
  TempDir empty;
  EXPECT_EQ(quitRunning(empty.path(), 1s), QuitOutcome::kNotRunning);
  EXPECT_FALSE(std::filesystem::exists(empty / kLockFileName));

  FolderClaim holder = claimDataFolder(tmp_.path(), 0ms);
  ASSERT_EQ(holder.kind, FolderClaim::kOwn);
  // Held, with no address yet: nothing to ask, and the command gives up after its wait.
  ASSERT_TRUE(holder.lock->record(lockRecord(1, "")));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(quitRunning(tmp_.path(), 600ms), QuitOutcome::kStillRunning);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
  EXPECT_EQ(shutdownWait_.load(), -1);

  // At its address it accepts the quit; its orderly exit then releases the lock.
  ASSERT_TRUE(holder.lock->record(lockRecord(1, "http://127.0.0.1:" + std::to_string(port_) + "/")));
  std::thread exiting([&] {
    while (shutdownWait_.load() == -1) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(200ms);
    holder.lock.reset();
  });
  EXPECT_EQ(quitRunning(tmp_.path(), 10s), QuitOutcome::kQuit);
  exiting.join();
  EXPECT_EQ(shutdownWait_.load(), 500);
  EXPECT_EQ(quitRunning(tmp_.path(), 1s), QuitOutcome::kNotRunning);
}

TEST_F(ApiTest, KeywordsReplyIsTheDictionary) {
  auto r = request("GET", "/api/keywords", host());
  EXPECT_EQ(r.body, "[{\"de\":\"Zahnarzt\",\"en\":\"dentist\",\"osm\":\"amenity=dentist\"}]\n");
  EXPECT_NE(r.headers.find("Cache-Control: no-store"), std::string::npos);
}

TEST_F(ApiTest, ConfigWritesOnlyOnPostAndOnlyTheLanguageMembers) {
  settings_.startSession(unixNow());
  settings_.setLanguage("fr", true);
  std::string before = readFile(tmp_ / "config.json");
  auto r = request("GET", "/api/config", host(), R"({"lang": "de"})");
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  EXPECT_EQ(readFile(tmp_ / "config.json"), before);

  r = request("POST", "/api/config", host(), R"({"lang": "de", "stats": "yes", "lastExit": "app"})");
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  Config c = settings_.snapshot();
  EXPECT_EQ(c.lang, "de");
  EXPECT_FALSE(c.autoLang);  // absent in the body: cleared
  EXPECT_EQ(c.stats, "");
  EXPECT_EQ(c.lastExit, "x");

  r = request("POST", "/api/config", host(), "not json");
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  EXPECT_EQ(settings_.snapshot().lang, "de");
}

TEST_F(ApiTest, ConfigTakesTheProxyChoiceOnlyFromABodyThatNamesAMode) {
  struct Step {
    const char* name;
    const char* body;
    Config expected;  // lang, autoLang and the proxy members after the post
  };
  const Step kSteps[] = {
      {"a manual proxy with its user and password",
       R"({"lang": "de", "proxyMode": "manual", "proxyURL": "socks5h://127.0.0.9:1080", "proxyUser": "anna",
           "proxyPassword": "pw-1"})",
       {"de", false, "", "", 0, "manual", "socks5h://127.0.0.9:1080", "anna", "pw-1"}},
      {"the language change of the page leaves the proxy alone",
       R"({"lang": "fr", "autoLang": true})",
       {"fr", true, "", "", 0, "manual", "socks5h://127.0.0.9:1080", "anna", "pw-1"}},
      {"an empty password keeps the stored one",
       R"({"lang": "fr", "proxyMode": "manual", "proxyURL": "http://proxy.invalid:8080", "proxyUser": "bob",
           "proxyPassword": ""})",
       {"fr", false, "", "", 0, "manual", "http://proxy.invalid:8080", "bob", "pw-1"}},
      {"an absent password keeps it too",
       R"({"proxyMode": "none"})",
       {"", false, "", "", 0, "none", "", "", "pw-1"}},
      {"an unknown mode changes nothing of the proxy",
       R"({"proxyMode": "pac", "proxyURL": "http://x.invalid:1"})",
       {"", false, "", "", 0, "none", "", "", "pw-1"}},
      {"a user and password written into the address are taken out of it",
       R"({"proxyMode": "manual", "proxyURL": "http://carl:p%40ss+word@proxy.invalid:3128/"})",
       {"", false, "", "", 0, "manual", "http://proxy.invalid:3128/", "carl", "p@ss+word"}},
      {"a password in the field wins over one in the address",
       R"({"proxyMode": "manual", "proxyURL": "http://carl:old@proxy.invalid:3128", "proxyPassword": "new"})",
       {"", false, "", "", 0, "manual", "http://proxy.invalid:3128", "carl", "new"}},
      {"the password removed",
       R"({"proxyMode": "system", "proxyPasswordClear": true})",
       {"", false, "", "", 0, "system", "", "", ""}},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.name);
    auto r = request("POST", "/api/config", host(), step.body);
    EXPECT_EQ(r.body, "{\"ok\":true}\n");
    Config c = settings_.snapshot();
    c.lastExit.clear();
    EXPECT_EQ(c, step.expected);

    // Whatever is stored, no reply carries the password: neither the settings nor the info.
    auto info = request("GET", "/api/info", host());
    EXPECT_EQ(info.body.find("pw-1"), std::string::npos);
    EXPECT_EQ(info.body.find("\"new\""), std::string::npos);
    EXPECT_EQ(info.body.find("p@ss"), std::string::npos);
    auto config = json::parse(info.body)["config"];
    EXPECT_FALSE(config.contains("proxyPassword"));
    EXPECT_EQ(config.value("proxyPasswordSet", false), !step.expected.proxyPassword.empty());
  }
}

TEST_F(ApiTest, ReminderQuitStaticFilesAndBodyCap) {
  ctx_.donRemind.store(true);
  auto r = request("POST", "/api/don-reminded", host());
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  EXPECT_FALSE(ctx_.donRemind.load());
  EXPECT_GT(settings_.snapshot().donReminded, 0);

  struct Static {
    const char* path;
    int status;
    const char* type;
  } files[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/app.js", 200, "text/javascript; charset=utf-8"},
      {"/style.css", 200, "text/css; charset=utf-8"},
      {"/i18n.json", 200, "application/json"},
      {"/keywords.json", 200, "application/json"},
      {"/nothing.txt", 404, "text/plain; charset=utf-8"},
      {"/api/unknown", 404, "text/plain; charset=utf-8"},
  };
  // As a browser asks: every file comes as it is all the same, since compressing it between two
  // processes on one machine costs far more time than it saves.
  const std::string accepts = "Accept-Encoding: gzip, deflate, br, zstd\r\n";
  for (const auto& f : files) {
    SCOPED_TRACE(f.path);
    r = request("GET", f.path, host() + accepts);
    EXPECT_EQ(r.status, f.status);
    EXPECT_NE(r.headers.find(std::string("Content-Type: ") + f.type), std::string::npos) << r.headers;
    EXPECT_EQ(r.headers.find("Cache-Control"), std::string::npos);
    EXPECT_EQ(r.headers.find("Content-Encoding"), std::string::npos) << r.headers;
  }

  r = request("POST", "/api/config", host(), std::string((1 << 20) + 1, ' '));
  EXPECT_EQ(r.status, 413);

  // A POST without any body headers is answered at once, not after a read time-out.
  auto started = std::chrono::steady_clock::now();
  r = test::rawRequest(port_, "POST /api/quit HTTP/1.1\r\n" + host() + "Connection: close\r\n\r\n");
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  for (int i = 0; i < 100 && shutdownWait_.load() < 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(shutdownWait_.load(), 500);
  EXPECT_EQ(settings_.snapshot().lastExit, "app");
}

// The page learns the help page's address from the script the server hands out: the build's
// setting as a script text literal that no address can break out of, and none without one.
TEST_F(ApiTest, PageScriptCarriesTheHelpAddress) {
  const Endpoints saved = endpoints();
  struct Case {
    const char* help;
    const char* line;
  } cases[] = {
      {"", "const HELP_URL = '';"},
      {"https://maker.example/help.html", "const HELP_URL = \"https://maker.example/help.html\";"},
      {"https://x/\"</script><script>alert(1)//",
       "const HELP_URL = \"https://x/\\\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)//\";"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.help);
    Endpoints e = saved;
    e.help = c.help;
    setEndpoints(e);
    auto r = request("GET", "/app.js", host());
    EXPECT_NE(r.body.find(c.line), std::string::npos);
    EXPECT_EQ(r.body.find("</script>"), std::string::npos);
  }
  setEndpoints(saved);
}

TEST_F(ApiTest, JobThroughTheApiWithLiveFeed) {
  std::atomic<int> step{0};
  source_.setSearch([&step](Context& ctx, Client&, const Query& q, Emitter& out) -> Status {
    Business b = test::listing("xx_a", 1);
    b.name = "<b>Tom & Jerry</b>";
    b.keyword = q.keyword;
    out.Add(b);
    step = 1;
    while (step.load() < 2) {
      if (Status s = ctx.sleepFor(std::chrono::milliseconds(2))) return s;
    }
    out.Add(test::listing("xx_a", 2));
    return {};
  });
  auto r = request("POST", "/api/start", host(), "{\"sources\": [\"xx_a\"], \"keywords\": [\" dentist \"]}");
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  while (step.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // Clearing is ignored while the job runs, but still answers ok.
  EXPECT_EQ(request("POST", "/api/clear", host()).body, "{\"ok\":true}\n");
  r = request("POST", "/api/start", host(), "{\"sources\": [\"xx_a\"], \"keywords\": [\"x\"]}");
  EXPECT_EQ(r.body, "{\"ok\":false,\"error\":\"already running\"}\n");

  r = request("GET", "/api/state?since=-1", host());
  EXPECT_NE(r.headers.find("Cache-Control: no-store"), std::string::npos);
  // Texts escape the HTML characters.
  EXPECT_NE(r.body.find("\"name\":\"\\u003cb\\u003eTom \\u0026 Jerry\\u003c/b\\u003e\""), std::string::npos)
      << r.body;
  auto first = nlohmann::json::parse(r.body);
  EXPECT_EQ(first["running"], true);
  EXPECT_EQ(first["total"], 1);
  EXPECT_EQ(first["changed"][0]["keyword"], "dentist");
  int64_t seen = first["version"];

  step = 2;
  ASSERT_TRUE(test::waitIdle(manager_));
  auto next = nlohmann::json::parse(request("GET", "/api/state?since=" + std::to_string(seen), host()).body);
  EXPECT_EQ(next["running"], false);
  EXPECT_EQ(next["total"], 2);
  ASSERT_EQ(next["changed"].size(), 1u);
  EXPECT_EQ(next["changed"][0]["i"], 1);
  EXPECT_EQ(next["logs"].back()["code"], "job_done");
  EXPECT_EQ(next["tasks"][0]["status"], "done");

  // The results survive a restart of the store.
  manager_.save();
  Manager reloaded(tmp_.path(), test::fakeOptions({}));
  EXPECT_EQ(reloaded.Snapshot(), manager_.Snapshot());

  EXPECT_EQ(request("POST", "/api/stop", host()).body, "{\"ok\":true}\n");
  EXPECT_EQ(request("POST", "/api/clear", host()).body, "{\"ok\":true}\n");
  EXPECT_EQ(nlohmann::json::parse(request("GET", "/api/state", host()).body)["total"], 0);
}

TEST_F(ApiTest, MalformedStartBodiesAre400) {
  for (const char* body : {"", "{", "[]", "{\"sources\": \"xx_a\"}", "{\"maxPerSearch\": 1.5}"}) {
    SCOPED_TRACE(body);
    auto r = request("POST", "/api/start", host(), body);
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.headers.find("text/plain"), std::string::npos);
    EXPECT_FALSE(r.body.empty());
  }
  auto r =
      request("POST", "/api/start", host(), "{\"sources\": [\"zz\"], \"keywords\": [\"a\"], \"extra\": 1}");
  EXPECT_EQ(r.body, "{\"ok\":false,\"error\":\"nothing to search\"}\n");
}

// The maker's service control decides before the job is planned, but only about a body that
// decodes: the end of life first, then the minimum version.
TEST_F(ApiTest, StartRefusalsFollowTheServiceControl) {
  source_.setSearch([](Context&, Client&, const Query&, Emitter&) -> Status { return {}; });
  const std::string job = R"({"sources": ["xx_a"], "keywords": ["a"]})";
  Control c;
  c.minVersion = "v9.0";
  c.endOfLife = ordered_json{{"en", "This version is retired"}};
  service_.update().setControl(c);
  EXPECT_EQ(request("POST", "/api/start", host(), "{").status, 400);
  EXPECT_EQ(request("POST", "/api/start", host(), job).body, "{\"ok\":false,\"error\":\"eol\"}\n");
  EXPECT_EQ(request("GET", "/api/control", host()).body,
            "{\"minVersion\":\"9.0\",\"endOfLife\":{\"en\":\"This version is retired\"},\"tooOld\":true}\n");
  c.endOfLife.reset();
  service_.update().setControl(c);
  EXPECT_EQ(request("POST", "/api/start", host(), job).body, "{\"ok\":false,\"error\":\"too_old\"}\n");
  EXPECT_FALSE(manager_.Running());
  service_.update().setControl(Control{});
  EXPECT_EQ(request("POST", "/api/start", host(), job).body, "{\"ok\":true}\n");
  ASSERT_TRUE(test::waitIdle(manager_));
}

// Without the maker's endpoints every service route answers its empty form, and the consent is
// stored without anything being sent.
TEST_F(ApiTest, ServiceRoutesWithoutEndpoints) {
  struct Case {
    const char* path;
    const char* body;
  } cases[] = {
      {"/api/update", "{\"available\":false,\"version\":\"\",\"url\":\"\",\"notes\":\"\"}\n"},
      {"/api/control", "{\"tooOld\":false}\n"},
      {"/api/promo?lang=de", "{}\n"},
      {"/api/counter", "null\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = request("GET", c.path, host());
    EXPECT_EQ(r.body, c.body);
    EXPECT_NE(r.headers.find("Cache-Control: no-store"), std::string::npos);
  }
  struct Consent {
    const char* answer;
    const char* stored;
  } answers[] = {{"maybe", ""}, {"YES", ""}, {"no", "no"}, {"", "no"}, {"yes", "yes"}};
  for (const auto& a : answers) {
    SCOPED_TRACE(a.answer);
    auto r = request("POST", std::string("/api/stats-consent?answer=") + a.answer + "&lang=de", host());
    EXPECT_EQ(r.body, "{\"ok\":true,\"enabled\":false}\n");
    EXPECT_EQ(settings_.snapshot().stats, a.stored);
  }
  EXPECT_NE(readFile(tmp_ / "config.json").find("\"stats\": \"yes\""), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(tmp_ / ".stats-day"));
  EXPECT_FALSE(std::filesystem::exists(tmp_ / ".install-id"));
}

// Hostile requests: paths that try to leave the embedded files, and absurd job values. Each gets
// a clear answer; nothing outside the embedded files is ever served.
// Browsers keep their connections open between requests, and the server gives each open
// connection a thread: many open connections (several pages, downloads) must still leave a
// thread for the next request rather than keep it waiting until one of them is closed.
TEST_F(ApiTest, ManyOpenConnectionsLeaveRoomForTheNextRequest) {
  std::vector<int> open;
  for (int i = 0; i < 40; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string req = "GET /api/info HTTP/1.1\r\n" + host() + "\r\n";  // kept open afterwards
    ASSERT_EQ(send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
    open.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto t0 = std::chrono::steady_clock::now();
  auto r = request("GET", "/api/info", host(), "", 2000);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.status, 200) << "no answer within 2 s beside 40 open connections";
  EXPECT_LT(ms, 1000);
  for (int fd : open) close(fd);
}

TEST_F(ApiTest, HostilePathsAndAbsurdValues) {
  writeFile(tmp_ / "secret.txt", "root:x:0:0");
  for (const char* path :
       {"/../secret.txt", "/..%2fsecret.txt", "/%2e%2e/%2e%2e/etc/passwd", "/web\\..\\secret.txt",
        "/index.html%00.js", "/app.js%00", "//etc/passwd", "/%2fetc%2fpasswd", "/api/../config.json",
        "/config.json", "/resultats.json", "/secret.txt", "/.%2e/secret.txt"}) {
    SCOPED_TRACE(path);
    auto r = request("GET", path, host());
    EXPECT_TRUE(r.status == 404 || r.status == 400) << r.status;
    EXPECT_EQ(r.body.find("root:"), std::string::npos);
  }
  auto keywords = [](size_t n) {
    json out = json::array();
    for (size_t i = 0; i < n; ++i) out.push_back("k" + std::to_string(i));
    return out;
  };
  json base = {{"sources", {"xx_a"}}, {"keywords", {"dentist"}}};
  struct Case {
    const char* name;
    json change;
    int status;
    const char* reply;  // for status 200
  } cases[] = {
      {"negative maximum", {{"maxPerSearch", -5}}, 200, "{\"ok\":true}\n"},
      {"negative delay", {{"delayMs", -1}}, 200, "{\"ok\":true}\n"},
      {"largest delay", {{"delayMs", INT64_MAX}}, 200, "{\"ok\":true}\n"},
      {"maximum past 64 bits", {{"maxPerSearch", 1e30}}, 400, nullptr},
      {"delay as text", {{"delayMs", "1500"}}, 400, nullptr},
      {"one megabyte keyword", {{"keywords", {std::string(1'000'000, 'k')}}}, 200, "{\"ok\":true}\n"},
      {"100,000 keywords", {{"keywords", keywords(100'000)}}, 200, "{\"ok\":true}\n"},
      {"100,001 keywords", {{"keywords", keywords(100'001)}}, 200, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json body = base;
    body.update(c.change);
    // Planning 100,000 searches takes a while in the sanitizer builds.
    auto r = request("POST", "/api/start", host(), body.dump(), 60000);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.reply) {
      EXPECT_EQ(r.body, c.reply);
    } else if (c.status == 200) {
      EXPECT_NE(r.body.find("\"ok\":false"), std::string::npos) << r.body;
    }
    request("POST", "/api/stop", host());
    for (int i = 0; i < 500 && manager_.Running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(manager_.Running());
  }
}

TEST(Since, ParsesSignedDecimalOrGivesMinusOne) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {{"0", 0},
               {"42", 42},
               {"+7", 7},
               {"-1", -1},
               {"-5", -5},
               {"", -1},
               {"abc", -1},
               {"1.5", -1},
               {" 3", -1},
               {"3 ", -1},
               {"0x10", -1},
               {"9223372036854775807", INT64_MAX},
               {"9223372036854775808", -1},
               {"+-3", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseSince(c.text), c.want);
  }
}

TEST(Idle, LimitIsStrictlyMoreThan240Seconds) {
  EXPECT_FALSE(idleExpired(1000 + 240, 1000));
  EXPECT_TRUE(idleExpired(1000 + 241, 1000));
}

}  // namespace
}  // namespace vnl
