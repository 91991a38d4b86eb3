// The downloads of scripts/package.sh under Wine, each in a fresh 64-bit prefix of its own, with
// the outside services played by fake sites on the Linux side and no window (VNL_NO_BROWSER):
// the installer installs silently, the installed program keeps its data in its own folder, a newer
// installer run while the program runs makes it quit in its orderly way and keeps its data, the
// uninstaller removes the program and keeps the data; the portable archive's program runs the same
// job from wherever it is unzipped.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "app/instance.h"
#include "fetch/url.h"
#include "support/app_runner.h"
#include "support/fake_site.h"
#include "support/process.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using test::FakeSite;
using test::Process;
using test::readFile;
using test::SeenRequest;
using test::writeFile;

const std::filesystem::path kWine = VNL_WINE;
const std::filesystem::path kWineServer = VNL_WINESERVER;
const std::filesystem::path kPackages = VNL_PACKAGES_DIR;
const std::filesystem::path kNewerPackages = VNL_NEWER_PACKAGES_DIR;
const std::string kVersion = VNL_PACKAGE_VERSION;
const std::string kNewerVersion = VNL_NEWER_PACKAGE_VERSION;
const std::string kUninstallKey = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Varnolist)";

// How a Linux path looks from inside Wine, where drive Z: is the root.
std::string windowsPath(const std::filesystem::path& p) {
  std::string s = "Z:" + p.string();
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// A fresh Wine prefix with a home folder of its own, both removed at the end (after Wine's server
// for the prefix has ended).
class WinePrefix {
 public:
  WinePrefix() {
    std::filesystem::create_directories(home());
    Process boot(kWine, {"wineboot", "--init"}, env(), scratch());
    EXPECT_EQ(boot.wait(180s), 0) << "wineboot failed: " << boot.stderrText();
    for (const auto& user : std::filesystem::directory_iterator(prefix() / "drive_c" / "users")) {
      if (user.path().filename() != "Public") user_ = user.path();
    }
    EXPECT_FALSE(user_.empty()) << "no user folder in the prefix";
  }
  ~WinePrefix() {
    Process stop(kWineServer, {"-k"}, env(), scratch());
    stop.wait(30s);
  }

  std::filesystem::path prefix() const { return dir_ / "prefix"; }
  std::filesystem::path home() const { return dir_ / "home"; }
  // %LOCALAPPDATA%, the Start menu's programs and the desktop of the prefix's user.
  std::filesystem::path localAppData() const { return user_ / "AppData" / "Local"; }
  std::filesystem::path startMenu() const {
    return user_ / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs";
  }
  std::filesystem::path desktop() const { return user_ / "Desktop"; }

  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    extra["WINEPREFIX"] = prefix().string();
    extra["WINEDEBUG"] = "-all";
    // No Mono or Gecko installer on the first boot; no menu entries or desktop files written for
    // the host's desktop (shortcuts would otherwise become files under the home folder).
    extra["WINEDLLOVERRIDES"] = "mscoree,mshtml=;winemenubuilder.exe=d";
    extra["DISPLAY"] = "";
    extra["HOME"] = home().string();
    extra["XDG_DATA_HOME"] = (home() / ".local" / "share").string();
    extra["XDG_CONFIG_HOME"] = (home() / ".config").string();
    extra["LC_ALL"] = "C.UTF-8";
    return extra;
  }

  // A new folder for one process's captured output, so that processes running side by side do
  // not write into each other's.
  std::filesystem::path scratch() {
    auto p = dir_ / ("run-" + std::to_string(runs_++));
    std::filesystem::create_directories(p);
    return p;
  }

  // Runs a Windows program to its end; its exit code, or -1 after the time-out. Any other code
  // than expected fails the test, with what the program wrote.
  int run(const std::vector<std::string>& args, int expected = 0) {
    Process p(kWine, args, env(), scratch());
    int code = p.wait(120s);
    if (code != expected) {
      ADD_FAILURE() << "exit " << code << " from " << args.front() << ": " << p.stderrText();
    }
    return code;
  }

  // The values of a registry key ("name" -> data) as reg.exe lists them; empty when the key is
  // missing.
  std::map<std::string, std::string> registryKey(const std::string& key) {
    Process p(kWine, {"reg", "query", key}, env(), scratch());
    std::map<std::string, std::string> values;
    if (p.wait(60s) != 0) return values;
    static const RE2 kValue(R"((?m)^\s+(\S+)\s+REG_\w+\s+(.*?)\r?$)");
    const std::string listing = p.stdoutText();
    re2::StringPiece text(listing);
    std::string name, data;
    while (RE2::FindAndConsume(&text, kValue, &name, &data)) values[name] = data;
    return values;
  }

 private:
  test::TempDir dir_;
  std::filesystem::path user_;
  int runs_ = 0;
};

// The program started under Wine from folder (no window), serving from the data folder dataDir.
class WineProgram {
 public:
  WineProgram(WinePrefix& wine, const std::filesystem::path& exe, const std::filesystem::path& dataDir,
              const std::filesystem::path& endpointsFile) {
    size_t logged = std::filesystem::exists(dataDir / "varnolist.log")
                        ? std::filesystem::file_size(dataDir / "varnolist.log")
                        : 0;
    process_ = std::make_unique<Process>(
        kWine, std::vector<std::string>{windowsPath(exe)},
        wine.env({{"VNL_NO_BROWSER", "1"}, {"VNL_ENDPOINTS", windowsPath(endpointsFile)}}), wine.scratch());
    port_ = test::waitForListening(dataDir, 60s, logged);
    EXPECT_GT(port_, 0) << "the program did not start: " << process_->stderrText();
  }
  ~WineProgram() {
    if (port_ > 0) post("/api/quit");
  }

  bool up() const { return port_ > 0; }
  Process& process() { return *process_; }

  test::RawReply get(const std::string& path) { return call("GET", path, ""); }
  test::RawReply post(const std::string& path, const std::string& body = "") {
    return call("POST", path, body);
  }

  // Starts a job and polls the state until it ends; the full state then, or null.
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

  // Waits for the program to end (it was asked elsewhere); its exit code, or -1.
  int waitExit(std::chrono::milliseconds timeout) {
    int code = process_->wait(timeout);
    if (code != -1) port_ = 0;
    return code;
  }

 private:
  test::RawReply call(const std::string& method, const std::string& path, const std::string& body) {
    return test::rawRequest(port_,
                            method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
                            20000);
  }

  std::unique_ptr<Process> process_;
  int port_ = 0;
};

std::string fixture(const std::string& name) {
  return readFile(std::filesystem::path(VNL_FIXTURES_DIR) / "de_gelbeseiten" / name);
}

// The German directory for "Zahnarzt" in "Köln": five listings over a page and a load-more block.
class GermanDirectory {
 public:
  GermanDirectory() {
    site_.on("GET", "/suche/zahnarzt/k%C3%B6ln", test::answer(200, fixture("result_page.html")));
    site_.on("POST", "/ajaxsuche", [](const SeenRequest& r, httplib::Response& res) {
      bool first = parseQuery(r.body)["position"] == std::vector<std::string>{"4"};
      res.set_content(fixture(first ? "load_more_two_listings.json" : "load_more_empty_block.json"),
                      "application/json");
    });
  }
  // An endpoints file that points the program at this site, in folder.
  std::filesystem::path endpointsFile(const std::filesystem::path& folder) const {
    writeFile(folder / "endpoints.json", json{{"de_gelbeseiten", site_.url()}}.dump());
    return folder / "endpoints.json";
  }
  static json job() {
    return {{"sources", {"de_gelbeseiten"}}, {"keywords", {"Zahnarzt"}}, {"locations", {"Köln"}}};
  }
  static std::set<std::string> listings() {
    return {"de_gelbeseiten:9d3b1a70-0001", "de_gelbeseiten:9d3b1a70-0002", "de_gelbeseiten:9d3b1a70-0003",
            "de_gelbeseiten:9d3b1a70-0004", "de_gelbeseiten:9d3b1a70-0005"};
  }

 private:
  FakeSite site_;
};

std::set<std::string> keysOf(const json& state) {
  std::set<std::string> keys;
  if (!state.is_object()) return keys;
  for (const auto& b : state["changed"]) keys.insert(b["key"].get<std::string>());
  return keys;
}

// The string values of a file's version resource, as Windows shows them in its properties, read
// with wrestool: each value follows its key, both UTF-16, separated by padding only.
std::map<std::string, std::string> versionStrings(const std::filesystem::path& file) {
  test::TempDir out;
  Process p(VNL_WRESTOOL, {"-x", "--raw", "--type=16", file.string()}, {}, out.path());
  std::map<std::string, std::string> values;
  if (p.wait(30s) != 0) {
    ADD_FAILURE() << "wrestool failed on " << file << ": " << p.stderrText();
    return values;
  }
  std::string raw = p.stdoutText(), text;
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    text += raw[i + 1] == 0 && raw[i] >= 0x20 && raw[i] < 0x7f ? raw[i] : '\0';
  }
  for (const char* key : {"ProductName", "ProductVersion", "FileVersion", "FileDescription"}) {
    size_t at = text.find(std::string(key) + '\0');
    if (at == std::string::npos) continue;
    at = text.find_first_not_of('\0', at + std::strlen(key));
    if (at != std::string::npos) values[key] = text.substr(at, text.find('\0', at) - at);
  }
  return values;
}

class Downloads : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(alreadyRunning("http://127.0.0.1:47821"))
        << "another Varnolist serves on 127.0.0.1:47821: the program under test would hand over to it";
  }
  test::ExclusiveRun lock_;  // the preferred port is shared with the other end-to-end tests
};

// What Windows shows in the files' properties; no Properties dialog exists under Wine.
TEST(DownloadFiles, ProgramAndInstallerCarryTheirVersionInformation) {
  struct Case {
    std::filesystem::path file;
    std::string version;
    std::string description;
  } cases[] = {
      {kPackages / ("Varnolist-" + kVersion + "-setup.exe"), kVersion, "Varnolist " + kVersion + " setup"},
      {kNewerPackages / ("Varnolist-" + kNewerVersion + "-setup.exe"), kNewerVersion,
       "Varnolist " + kNewerVersion + " setup"},
      {VNL_WINDOWS_EXE, "1.9.1", "Varnolist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    auto values = versionStrings(c.file);
    EXPECT_EQ(values["ProductName"], "Varnolist");
    EXPECT_EQ(values["ProductVersion"], c.version);
    EXPECT_EQ(values["FileVersion"], c.version);
    EXPECT_EQ(values["FileDescription"], c.description);
  }
}

TEST_F(Downloads, InstallUpgradeWhileRunningAndUninstall) {
  WinePrefix wine;
  GermanDirectory directory;
  test::TempDir side;
  const auto endpoints = directory.endpointsFile(side.path());
  const auto installed = wine.localAppData() / "Programs" / "Varnolist";

  // Silent install: program, uninstaller, shortcuts and the Apps-list entry.
  ASSERT_EQ(wine.run({windowsPath(kPackages / ("Varnolist-" + kVersion + "-setup.exe")), "/S"}), 0);
  EXPECT_TRUE(std::filesystem::exists(installed / "Varnolist.exe"));
  EXPECT_TRUE(std::filesystem::exists(installed / "Uninstall.exe"));
  EXPECT_TRUE(std::filesystem::exists(wine.startMenu() / "Varnolist.lnk"));
  EXPECT_TRUE(std::filesystem::exists(wine.desktop() / "Varnolist.lnk"));
  auto entry = wine.registryKey(kUninstallKey);
  EXPECT_EQ(entry["DisplayName"], "Varnolist");
  EXPECT_EQ(entry["DisplayVersion"], kVersion);
  EXPECT_EQ(entry["Publisher"], "Varnolist");
  EXPECT_NE(entry["DisplayIcon"].find("Varnolist.exe"), std::string::npos) << entry["DisplayIcon"];
  EXPECT_NE(entry["UninstallString"].find("Uninstall.exe"), std::string::npos);
  EXPECT_TRUE(entry.count("EstimatedSize"));
  // A silent install does not start the program.
  EXPECT_FALSE(std::filesystem::exists(installed / "varnolist.log"));

  // The installed program keeps its data in its own folder and runs a job.
  const std::map<std::string, std::string> userFiles = {
      {"motscles.json", R"([{"de": "Zahnarzt", "en": "dentist"}])"},
      {".install-id", "0123456789abcdef"},
      {".stats-day", "2026-12-17"},
  };
  const std::string newerSetup = windowsPath(kNewerPackages / ("Varnolist-" + kNewerVersion + "-setup.exe"));
  {
    WineProgram program(wine, installed / "Varnolist.exe", installed, endpoints);
    ASSERT_TRUE(program.up());
    EXPECT_TRUE(std::filesystem::exists(installed / "config.json"));
    json state = program.runJob(GermanDirectory::job());
    EXPECT_EQ(keysOf(state), GermanDirectory::listings());
    for (const auto& [name, content] : userFiles) writeFile(installed / name, content);

    // A program that does not answer (stopped here) cannot be closed: the installer gives up once
    // quit-running has waited its 30 s, says so (exit code 2 when silent) and replaces nothing.
    // The quit it was sent meanwhile is carried out when the program answers again.
    program.process().signal(SIGSTOP);
    const auto stuckSince = std::chrono::steady_clock::now();
    EXPECT_EQ(wine.run({newerSetup, "/S"}, 2), 2);
    EXPECT_GE(std::chrono::steady_clock::now() - stuckSince, 29s);
    EXPECT_EQ(wine.registryKey(kUninstallKey)["DisplayVersion"], kVersion);
    program.process().signal(SIGCONT);
    EXPECT_EQ(program.waitExit(30s), 0);
  }
  {
    WineProgram program(wine, installed / "Varnolist.exe", installed, endpoints);
    ASSERT_TRUE(program.up());
    EXPECT_EQ(keysOf(json::parse(program.get("/api/state?since=-1").body, nullptr, false)),
              GermanDirectory::listings());
    EXPECT_NE(readFile(installed / "config.json").find("\"lastExit\": \"x\""), std::string::npos);
    const std::string log = readFile(installed / "varnolist.log");

    // A newer installer, run while the program serves: the program quits the way its own quit
    // does (exit code 0, the quit recorded, the results saved), and everything stays.
    ASSERT_EQ(wine.run({newerSetup, "/S"}), 0);
    EXPECT_EQ(program.waitExit(30s), 0);
    EXPECT_NE(readFile(installed / "config.json").find("\"lastExit\": \"app\""), std::string::npos);
    EXPECT_EQ(readFile(installed / "varnolist.log").substr(0, log.size()), log);
  }
  for (const auto& [name, content] : userFiles) EXPECT_EQ(readFile(installed / name), content) << name;
  EXPECT_EQ(wine.registryKey(kUninstallKey)["DisplayVersion"], kNewerVersion);
  {
    WineProgram program(wine, installed / "Varnolist.exe", installed, endpoints);
    ASSERT_TRUE(program.up());
    EXPECT_EQ(keysOf(json::parse(program.get("/api/state?since=-1").body, nullptr, false)),
              GermanDirectory::listings());
    EXPECT_EQ(program.post("/api/quit").status, 200);
    EXPECT_EQ(program.waitExit(30s), 0);
  }

  // Silent uninstall, run in place (_?=) so that its end is the end of the work: program,
  // shortcuts and registry entries go, the results and settings stay.
  ASSERT_EQ(wine.run({windowsPath(installed / "Uninstall.exe"), "/S", "_?=" + windowsPath(installed)}), 0);
  EXPECT_FALSE(std::filesystem::exists(installed / "Varnolist.exe"));
  EXPECT_FALSE(std::filesystem::exists(wine.startMenu() / "Varnolist.lnk"));
  EXPECT_FALSE(std::filesystem::exists(wine.desktop() / "Varnolist.lnk"));
  EXPECT_TRUE(wine.registryKey(kUninstallKey).empty());
  for (const char* kept : {"resultats.json", "config.json", "varnolist.log"}) {
    EXPECT_TRUE(std::filesystem::exists(installed / kept)) << kept;
  }
  for (const auto& [name, content] : userFiles) EXPECT_EQ(readFile(installed / name), content) << name;

  // Nothing of this reached the host's desktop: no menu entries, no desktop files.
  EXPECT_FALSE(std::filesystem::exists(wine.home() / ".local" / "share" / "applications"));
  EXPECT_FALSE(std::filesystem::exists(wine.home() / "Desktop" / "Varnolist.desktop"));
}

TEST_F(Downloads, PortableArchiveRunsWhereItIsUnzipped) {
  WinePrefix wine;
  GermanDirectory directory;
  test::TempDir side;
  const auto endpoints = directory.endpointsFile(side.path());
  const auto folder = side / "Tools";
  std::filesystem::create_directories(folder);

  Process unzip(
      "/usr/bin/unzip",
      {"-q", (kPackages / ("Varnolist-" + kVersion + "-portable.zip")).string(), "-d", folder.string()}, {},
      side.path());
  ASSERT_EQ(unzip.wait(60s), 0) << unzip.stderrText();
  std::set<std::string> files;
  for (const auto& f : std::filesystem::directory_iterator(folder))
    files.insert(f.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"Varnolist.exe"}));

  WineProgram program(wine, folder / "Varnolist.exe", folder, endpoints);
  ASSERT_TRUE(program.up());
  EXPECT_EQ(keysOf(program.runJob(GermanDirectory::job())), GermanDirectory::listings());
  EXPECT_EQ(program.post("/api/quit").status, 200);
  EXPECT_EQ(program.waitExit(30s), 0);
  EXPECT_TRUE(std::filesystem::exists(folder / "resultats.json"));
  EXPECT_TRUE(std::filesystem::exists(folder / "config.json"));
  EXPECT_FALSE(std::filesystem::exists(wine.localAppData() / "Varnolist" / "data"));
}

}  // namespace
}  // namespace vnl
