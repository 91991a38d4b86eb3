// The real executable under faults: killed at random moments while jobs add results and saves
// run. Nothing that a completed save wrote may be lost, and no kill may leave a results file that
// the next start cannot load.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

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
using test::SeenRequest;

// Four Overpass servers that answer every query with fresh listings (new ids each time), so that
// every job adds results and every job's end writes the results file.
class FreshListings {
 public:
  explicit FreshListings(int perAnswer) : perAnswer_(perAnswer) {
    for (auto& s : sites_) {
      s.otherwise([this](const SeenRequest&, httplib::Response& res) {
        res.set_content(answer(), "application/json");
      });
    }
  }
  json urls() const {
    json out = json::array();
    for (const auto& s : sites_) out.push_back(s.url() + "/api/interpreter");
    return out;
  }

 private:
  std::string answer() {
    int64_t first = next_.fetch_add(perAnswer_);
    json elements = json::array();
    for (int64_t id = first; id < first + perAnswer_; ++id) {
      elements.push_back({{"type", "node"},
                          {"id", id},
                          {"lat", 52.5},
                          {"lon", 13.4},
                          {"tags",
                           {{"name", "Praxis Nr. " + std::to_string(id) + " \"Zähne\" <Berlin>"},
                            {"amenity", "dentist"},
                            {"addr:street", "Hauptstraße"},
                            {"addr:housenumber", std::to_string(id % 200)},
                            {"addr:city", "Berlin"}}}});
    }
    return json{{"version", 0.6}, {"elements", elements}}.dump();
  }

  const int perAnswer_;
  std::atomic<int64_t> next_{1};
  FakeSite sites_[4];
};

int64_t logSize(const test::TempDir& dir) {
  std::error_code ec;
  auto size = std::filesystem::file_size(dir.path() / "varnolist.log", ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

std::string postRequest(int port, const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TEST(KilledProgram, TheResultsFileStaysWholeThroughAHundredKills) {
  constexpr int kKills = 100;
  FreshListings overpass(12);
  test::ExclusiveRun lock;
  test::TempDir dir;
  auto exe = test::installApp(dir);
  test::writeFile(dir / "endpoints.json", json{{"overpass", overpass.urls()},
                                               {"nominatim", "http://127.0.0.1:9"},
                                               {"osm_site", "https://osm.example"}}
                                              .dump());
  const std::map<std::string, std::string> env = {{"VNL_NO_BROWSER", "1"},
                                                  {"VNL_ENDPOINTS", (dir / "endpoints.json").string()}};
  const std::string job = json{
      {"sources", {"de_osm"}},
      {"keywords", {"dentist"}},
      {"locations", json::array()},
      {"delayMs", 500},
      {"dedupeByPhone",
       false}}.dump();
  const auto results = dir / "resultats.json";

  unsigned seed = std::random_device{}();
  std::cout << "kill moments drawn with seed " << seed << "\n";
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> killAfterMs(50, 700);

  size_t kept = 0;      // results in the file after the previous kill
  int cutMidWrite = 0;  // kills that left a half-written temporary file behind
  for (int i = 0; i < kKills; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i + 1));
    int64_t from = logSize(dir);
    test::Process app(exe, env, dir.path());
    int port = test::waitForListening(dir.path(), 30s, static_cast<size_t>(from));
    ASSERT_GT(port, 0) << "the program did not start: " << app.stderrText();
    // Jobs back to back until the kill: each adds listings and ends with a save.
    auto killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(killAfterMs(rng));
    while (std::chrono::steady_clock::now() < killAt) {
      test::rawRequest(port, postRequest(port, "/api/start", job), 1000);
      std::this_thread::sleep_for(15ms);
    }
    app.signal(SIGKILL);
    app.wait(10s);

    // Whatever moment the kill hit, the file is a whole results file holding at least what the
    // previous run loaded from it.
    if (std::filesystem::exists(results)) {
      json doc = json::parse(test::readFile(results), nullptr, false);
      ASSERT_FALSE(doc.is_discarded()) << "the results file does not parse";
      ASSERT_TRUE(doc.is_array() || doc.is_null());
      size_t n = doc.is_array() ? doc.size() : 0;
      EXPECT_GE(n, kept) << "results were lost";
      kept = n;
    }
    if (std::filesystem::exists(dir / "resultats.json.tmp")) ++cutMidWrite;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      std::string name = entry.path().filename().string();
      EXPECT_TRUE(name.rfind("resultats.json.bad", 0) != 0 && name.rfind("resultats.json.unread", 0) != 0)
          << "a start kept the results file aside: " << name;
    }
  }
  std::cout << kKills << " kills survived, " << kept << " results kept, " << cutMidWrite
            << " kills landed while a save was writing\n";
  EXPECT_GT(kept, 0u) << "no save completed: the kills came too early to test anything";

  // A last, undisturbed start loads every result of the file.
  int64_t from = logSize(dir);
  test::Process app(exe, env, dir.path());
  int port = test::waitForListening(dir.path(), 30s, static_cast<size_t>(from));
  ASSERT_GT(port, 0);
  auto reply =
      test::rawRequest(port,
                       "GET /api/state?since=-1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nConnection: close\r\n\r\n",
                       30000);
  ASSERT_EQ(reply.status, 200);
  json state = json::parse(reply.body);
  EXPECT_EQ(state["total"], kept);
  EXPECT_EQ(state["changed"].size(), kept);
  test::rawRequest(port, postRequest(port, "/api/quit", ""), 5000);
  EXPECT_EQ(app.wait(30s), 0);
}

}  // namespace
}  // namespace vnl
