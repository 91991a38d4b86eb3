// The Windows executable under Wine, against fake sites on the Linux side: installed in a folder
// whose name is neither ASCII nor in any ANSI code page, it runs a job on the German directory and
// OpenStreetMap, keeps its results between runs, keeps an unreadable results file aside and hands
// a second start over to the running instance. No window opens: VNL_NO_BROWSER is set throughout.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "fetch/url.h"
#include "support/app_runner.h"
#include "support/fake_site.h"
#include "support/process.h"
#include "support/raw_http.h"
#include "support/real_proxy.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using test::FakeSite;
using test::Process;
using test::RawReply;
using test::readFile;
using test::SeenRequest;
using test::writeFile;

const std::filesystem::path kWine = VNL_WINE;
const std::filesystem::path kPrefix = VNL_WINE_PREFIX;
// Greek and Cyrillic together: no single ANSI code page holds both.
const std::string kFolderName = "Δοκιμή_Тест";

// How a Linux path looks from inside Wine, where drive Z: is the root.
std::string windowsPath(const std::filesystem::path& p) {
  std::string s = "Z:" + p.string();
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

std::map<std::string, std::string> wineEnv(std::map<std::string, std::string> extra = {}) {
  extra["WINEPREFIX"] = kPrefix.string();
  extra["WINEDEBUG"] = "-all";
  // No Mono or Gecko installer on the first boot, and no display to look for.
  extra["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  extra["DISPLAY"] = "";
  // File names and the environment reach the program as UTF-8 only in a UTF-8 locale.
  extra["LC_ALL"] = "C.UTF-8";
  return extra;
}

// Creates the Wine prefix on first use; every test of this file shares it.
void bootPrefix() {
  if (std::filesystem::exists(kPrefix / "system.reg")) return;
  std::filesystem::create_directories(kPrefix);
  Process boot(kWine, {"wineboot", "--init"}, wineEnv(), kPrefix);
  ASSERT_EQ(boot.wait(180s), 0) << "wineboot failed: " << boot.stderrText();
}

std::string fixture(const std::string& dir, const std::string& name) {
  return readFile(std::filesystem::path(VNL_FIXTURES_DIR) / dir / name);
}

// One start of the executable copied into folder, with its outside services at endpoints.
class WineApp {
 public:
  WineApp(const std::filesystem::path& folder, const json& endpoints) : folder_(folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(VNL_WINDOWS_EXE, folder / "varnolist.exe",
                               std::filesystem::copy_options::overwrite_existing);
    writeFile(folder / "endpoints.json", endpoints.dump());
    size_t logged = std::filesystem::exists(folder / "varnolist.log")
                        ? std::filesystem::file_size(folder / "varnolist.log")
                        : 0;
    process_ = std::make_unique<Process>(
        kWine, std::vector<std::string>{windowsPath(folder / "varnolist.exe")},
        wineEnv({{"VNL_NO_BROWSER", "1"}, {"VNL_ENDPOINTS", windowsPath(folder / "endpoints.json")}}),
        folder);
    port_ = test::waitForListening(folder, 60s, logged);
    EXPECT_GT(port_, 0) << "the program did not start: " << process_->stderrText();
  }
  ~WineApp() {
    if (port_ > 0) quit();
  }

  bool up() const { return port_ > 0; }

  RawReply get(const std::string& path) {
    return test::rawRequest(port_,
                            "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                "\r\nConnection: close\r\n\r\n",
                            20000);
  }
  RawReply post(const std::string& path, const std::string& body = "") {
    return test::rawRequest(port_,
                            "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
                            20000);
  }

  // Starts a job and polls the state, as the page does, until it ends; the last full state.
  json runJob(const json& request) {
    EXPECT_EQ(post("/api/start", request.dump()).body, "{\"ok\":true}\n");
    auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      json s = json::parse(get("/api/state?since=-1").body, nullptr, false);
      if (s.is_discarded()) break;
      if (!s["running"].get<bool>()) return s;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the job did not end in time";
    return nullptr;
  }

  int quit() {
    post("/api/quit");
    int code = process_->wait(30s);
    port_ = 0;
    return code;
  }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<Process> process_;
  int port_ = 0;
};

// The German directory for "Zahnarzt" in "Köln": five listings over a page and a load-more block.
void serveGermanDirectory(FakeSite& site) {
  site.on("GET", "/suche/zahnarzt/k%C3%B6ln",
          test::answer(200, fixture("de_gelbeseiten", "result_page.html")));
  site.on("POST", "/ajaxsuche", [](const SeenRequest& r, httplib::Response& res) {
    bool first = parseQuery(r.body)["position"] == std::vector<std::string>{"4"};
    res.set_content(
        fixture("de_gelbeseiten", first ? "load_more_two_listings.json" : "load_more_empty_block.json"),
        "application/json");
  });
  site.on("GET", "/gsbiz/9d3b1a70-0003", test::answer(200, fixture("de_gelbeseiten", "detail_page.html")));
}

std::set<std::string> keysOf(const json& state) {
  std::set<std::string> keys;
  for (const auto& b : state["changed"]) keys.insert(b["key"].get<std::string>());
  return keys;
}

class WindowsExecutable : public testing::Test {
 protected:
  void SetUp() override { bootPrefix(); }
  test::ExclusiveRun lock_;  // the preferred port is shared with the Linux end-to-end tests
  test::TempDir dir_;
};

TEST_F(WindowsExecutable, RunsAJobKeepsItsResultsAndHandsOver) {
  FakeSite directory;
  serveGermanDirectory(directory);
  FakeSite nominatim;
  nominatim.on("GET", "/search", test::answer(200, fixture("osm", "nominatim_berlin_relation.json")));
  FakeSite overpass;
  overpass.on("POST", "/api/interpreter", test::answer(200, fixture("osm", "overpass_dentists.json")));
  json endpoints = {{"de_gelbeseiten", directory.url()},
                    {"nominatim", nominatim.url()},
                    {"overpass",
                     {overpass.url() + "/api/interpreter", overpass.url() + "/api/interpreter",
                      overpass.url() + "/api/interpreter", overpass.url() + "/api/interpreter"}},
                    {"osm_site", "https://osm.example"}};
  const std::filesystem::path folder = dir_ / kFolderName;

  std::set<std::string> stored;
  {
    WineApp app(folder, endpoints);
    ASSERT_TRUE(app.up());
    // The log and the settings file are written in the folder with the wide name.
    EXPECT_TRUE(std::filesystem::exists(folder / "varnolist.log"));
    EXPECT_TRUE(std::filesystem::exists(folder / "config.json"));
    // The page comes from inside the executable: nothing but the program was copied here.
    RawReply page = app.get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>Varnolist</title>"), std::string::npos);

    json state = app.runJob({{"sources", {"de_gelbeseiten", "de_osm"}},
                             {"keywords", {"Zahnarzt"}},
                             {"locations", {"Köln"}},
                             {"maxPerSearch", 100}});
    ASSERT_FALSE(state.is_null());
    ASSERT_EQ(state["tasks"].size(), 2u);
    for (const auto& t : state["tasks"]) EXPECT_EQ(t["status"], "done") << t.dump();
    stored = keysOf(state);
    EXPECT_EQ(stored, (std::set<std::string>{"de_gelbeseiten:9d3b1a70-0001", "de_gelbeseiten:9d3b1a70-0002",
                                             "de_gelbeseiten:9d3b1a70-0003", "de_gelbeseiten:9d3b1a70-0004",
                                             "de_gelbeseiten:9d3b1a70-0005", "osm:node/240109189",
                                             "osm:way/4321", "osm:relation/99", "osm:node/9"}));
    // Non-ASCII text crosses the Wine boundary both ways unchanged.
    bool found = false;
    for (const auto& b : state["changed"]) {
      if (b["key"] == "de_gelbeseiten:9d3b1a70-0001") {
        found = true;
        EXPECT_EQ(b["name"], "Zahnarztpraxis Dr. Müller & Partner");
        EXPECT_EQ(b["city"], "Köln");
        EXPECT_EQ(b["location"], "Köln");
      }
      if (b["key"] == "osm:way/4321") {
        EXPECT_EQ(b["name"], "Dental Care Zürich");
      }
    }
    EXPECT_TRUE(found);

    // The exports (the raw body is chunked: look for the file's first bytes inside it).
    struct Export {
      const char* fmt;
      const char* start;
    } exports[] = {{"csv",
                    "\xEF\xBB\xBF"
                    "Country;Directory;"},
                   {"xlsx", "PK\x03\x04"}};
    for (const auto& e : exports) {
      RawReply r = app.get(std::string("/api/export?fmt=") + e.fmt + "&lang=en");
      EXPECT_EQ(r.status, 200) << e.fmt;
      EXPECT_NE(r.body.find(e.start), std::string::npos) << e.fmt;
    }

    // A second start hands over to this instance and ends at once, serving nothing itself.
    Process second(kWine, {windowsPath(folder / "varnolist.exe")}, wineEnv({{"VNL_NO_BROWSER", "1"}}),
                   folder);
    EXPECT_EQ(second.wait(60s), 0) << second.stderrText();
    EXPECT_EQ(app.get("/api/info").status, 200);

    EXPECT_EQ(app.quit(), 0);
  }
  ASSERT_TRUE(std::filesystem::exists(folder / "resultats.json"));

  // Started again, the program has the same results.
  WineApp again(folder, endpoints);
  ASSERT_TRUE(again.up());
  json state = json::parse(again.get("/api/state?since=-1").body);
  EXPECT_EQ(keysOf(state), stored);
  // One log for both runs, appended to.
  std::string log = readFile(folder / "varnolist.log");
  size_t starts = 0;
  for (size_t at = log.find(" listening on "); at != std::string::npos;
       at = log.find(" listening on ", at + 1)) {
    ++starts;
  }
  EXPECT_EQ(starts, 2u) << log;
}

// With a foreign program on the preferred port the instance serves elsewhere; a second start on
// the same folder finds it through the folder's lock file and hands over instead of serving beside
// it on yet another port.
TEST_F(WindowsExecutable, OneInstancePerDataFolderWhileAForeignProgramHoldsThePort) {
  int foreign = test::holdPort(47821);
  ASSERT_GE(foreign, 0) << "port 47821 is in use";
  const std::filesystem::path folder = dir_ / kFolderName;
  {
    WineApp app(folder, json::object());
    ASSERT_TRUE(app.up());
    json record = json::parse(readFile(folder / "varnolist.lock"), nullptr, false);
    ASSERT_TRUE(record.is_object()) << readFile(folder / "varnolist.lock");
    const std::string base = record["base"].get<std::string>();
    EXPECT_NE(base, "http://127.0.0.1:47821/");
    EXPECT_EQ(app.get("/api/info").status, 200);
    EXPECT_TRUE(record["pid"].is_number_integer());

    const std::string log = readFile(folder / "varnolist.log");
    Process second(kWine, {windowsPath(folder / "varnolist.exe")}, wineEnv({{"VNL_NO_BROWSER", "1"}}),
                   dir_.path());
    EXPECT_EQ(second.wait(60s), 0) << second.stderrText();
    EXPECT_EQ(readFile(folder / "varnolist.log"), log);
    EXPECT_EQ(app.get("/api/info").status, 200);
    EXPECT_EQ(app.quit(), 0);
  }
  test::closeSocket(foreign);
}

TEST_F(WindowsExecutable, KeepsAnUnparsableResultsFileAside) {
  FakeSite directory;
  serveGermanDirectory(directory);
  const std::filesystem::path folder = dir_ / kFolderName;
  std::filesystem::create_directories(folder);
  const std::string broken = "[{\"key\":\"de_gelbeseiten:1\",\"name\":\"cut off";
  writeFile(folder / "resultats.json", broken);
  {
    WineApp app(folder, {{"de_gelbeseiten", directory.url()}});
    ASSERT_TRUE(app.up());
    json state =
        app.runJob({{"sources", {"de_gelbeseiten"}}, {"keywords", {"Zahnarzt"}}, {"locations", {"Köln"}}});
    ASSERT_FALSE(state.is_null());
    EXPECT_EQ(state["total"], 5);
    EXPECT_EQ(app.quit(), 0);
  }
  // The unreadable file is kept whole; the saves wrote the new results beside it.
  EXPECT_EQ(readFile(folder / "resultats.json.bad"), broken);
  json saved = json::parse(readFile(folder / "resultats.json"), nullptr, false);
  ASSERT_TRUE(saved.is_array());
  EXPECT_EQ(saved.size(), 5u);
}

// A proxy of the user's own, set through the settings route as the page sets it: a tinyproxy on
// the Linux side asking for a user and password. The fake sites have names that only the proxy
// resolves (Wine resolves through the Linux side, where they are unknown), so a job that finds
// their listings went through it. The password is kept protected with the user's data-protection
// key, never in the clear, and is read back by the next start.
TEST_F(WindowsExecutable, RunsAJobThroughAManualProxy) {
  FakeSite directory;
  serveGermanDirectory(directory);
  FakeSite nominatim;
  nominatim.on("GET", "/search", test::answer(200, fixture("osm", "nominatim_berlin_relation.json")));
  FakeSite overpass;
  overpass.on("POST", "/api/interpreter", test::answer(200, fixture("osm", "overpass_dentists.json")));
  FakeSite osm;
  osm.on("GET", "/", test::answer(200, "<html>OpenStreetMap</html>"));
  auto at = [](const std::string& label, const FakeSite& site) {
    return label + ".proxied.invalid:" + std::to_string(site.port());
  };
  test::RealProxy proxy(test::RealProxy::kTinyproxy,
                        {{"dir.proxied.invalid", "127.0.0.1"},
                         {"nominatim.proxied.invalid", "127.0.0.1"},
                         {"overpass.proxied.invalid", "127.0.0.1"},
                         {"osm.proxied.invalid", "127.0.0.1"}},
                        "anna", "pw-1");
  ASSERT_TRUE(proxy.up()) << proxy.problem();
  const std::string interpreter = "http://" + at("overpass", overpass) + "/api/interpreter";
  json endpoints = {{"de_gelbeseiten", "http://" + at("dir", directory)},
                    {"nominatim", "http://" + at("nominatim", nominatim)},
                    {"overpass", {interpreter, interpreter, interpreter, interpreter}},
                    {"osm_site", "http://" + at("osm", osm)}};
  const std::filesystem::path folder = dir_ / kFolderName;
  const json proxyTestOK = {{"ok", true}, {"status", 200}};
  auto proxyTest = [](WineApp& app) {
    json reply = json::parse(app.post("/api/proxy-test").body, nullptr, false);
    if (reply.is_object()) reply.erase("ms");
    return reply;
  };
  {
    WineApp app(folder, endpoints);
    ASSERT_TRUE(app.up());
    // Direct, the names do not resolve.
    EXPECT_EQ(proxyTest(app).value("ok", true), false);
    RawReply saved = app.post("/api/config", json{{"lang", "en"},
                                                  {"proxyMode", "manual"},
                                                  {"proxyURL", proxy.url()},
                                                  {"proxyUser", "anna"},
                                                  {"proxyPassword", "pw-1"}}
                                                 .dump());
    EXPECT_EQ(saved.status, 200);
    const std::string file = readFile(folder / "config.json");
    json config = json::parse(file, nullptr, false);
    ASSERT_TRUE(config.is_object()) << file;
    EXPECT_EQ(config.value("proxyMode", ""), "manual");
    EXPECT_FALSE(config.value("proxyPassword", "").empty()) << file;
    EXPECT_EQ(file.find("pw-1"), std::string::npos) << file;
    const std::string info = app.get("/api/info").body;
    EXPECT_NE(info.find("\"proxyPasswordSet\":true"), std::string::npos) << info;
    EXPECT_EQ(info.find("pw-1"), std::string::npos) << info;
    EXPECT_EQ(proxyTest(app), proxyTestOK);

    json state = app.runJob({{"sources", {"de_gelbeseiten", "de_osm"}},
                             {"keywords", {"Zahnarzt"}},
                             {"locations", {"Köln"}},
                             {"maxPerSearch", 100}});
    ASSERT_FALSE(state.is_null());
    for (const auto& t : state["tasks"]) EXPECT_EQ(t["status"], "done") << state["logs"].dump();
    EXPECT_EQ(keysOf(state).size(), 9u) << state["logs"].dump();
    EXPECT_EQ(state["logs"].dump().find("pw-1"), std::string::npos);
    const std::string log = proxy.log();
    for (const std::string& target :
         {at("dir", directory), at("nominatim", nominatim), at("overpass", overpass)})
      EXPECT_NE(log.find(target), std::string::npos) << target << "\n" << log;
    EXPECT_EQ(app.quit(), 0);
  }
  // The next start reads the protected password back: the proxy still lets it through.
  WineApp again(folder, endpoints);
  ASSERT_TRUE(again.up());
  EXPECT_EQ(proxyTest(again), proxyTestOK);
  EXPECT_EQ(readFile(folder / "varnolist.log").find("pw-1"), std::string::npos);
}

}  // namespace
}  // namespace vnl
