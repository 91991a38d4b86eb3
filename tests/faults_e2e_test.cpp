// The real executable under faults: killed at random moments while jobs add results and saves
// run. Nothing that a completed save wrote may be lost, and no kill may leave a results file that
// the next start cannot load.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "support/app_runner.h"
#include "support/fresh_listings.h"
#include "support/process.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using test::FreshListings;

// One OpenStreetMap search over the whole of Germany: one Overpass request per job.
std::string oneSearchJob() {
  return json{{"sources", {"de_osm"}},
              {"keywords", {"dentist"}},
              {"locations", json::array()},
              {"delayMs", 500},
              {"dedupeByPhone", false}}
      .dump();
}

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
  test::writeFile(dir / "endpoints.json", overpass.endpoints().dump());
  const std::map<std::string, std::string> env = {{"VNL_NO_BROWSER", "1"},
                                                  {"VNL_ENDPOINTS", (dir / "endpoints.json").string()}};
  const std::string job = oneSearchJob();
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

// A small memory-backed disk (tmpfs) mounted for the test's lifetime: the program's folder, with
// room for the executable and a little more, that the test can fill up or make read-only.
class SmallDisk {
 public:
  explicit SmallDisk(const std::filesystem::path& at, uint64_t bytes)
      : at_(at), size_("size=" + std::to_string(bytes)) {
    std::filesystem::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, size_.c_str()) == 0;
  }
  ~SmallDisk() {
    // The read-only view, if a failed test left it, and the disk itself.
    while (mounted_ && ::umount2(at_.c_str(), MNT_DETACH) == 0) {
    }
  }
  bool mounted() const { return mounted_; }
  // A read-only view of the folder laid over it (a read-only bind mount): files the program holds
  // open stay writable, as on a disk that turns read-only under a running program; anything it
  // opens anew fails. Off again: the view is taken away.
  bool setReadOnly(bool ro) {
    if (!ro) return ::umount2(at_.c_str(), 0) == 0;
    return ::mount(at_.c_str(), at_.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  uint64_t freeBytes() const {
    struct statvfs st {};
    return ::statvfs(at_.c_str(), &st) == 0 ? static_cast<uint64_t>(st.f_bavail) * st.f_frsize : 0;
  }

 private:
  std::filesystem::path at_;
  std::string size_;
  bool mounted_ = false;
};

size_t countOccurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

json stateOf(int port) {
  auto reply =
      test::rawRequest(port,
                       "GET /api/state?since=-1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nConnection: close\r\n\r\n",
                       30000);
  return reply.status == 200 ? json::parse(reply.body, nullptr, false) : json();
}

// Runs one job and waits for its end (the job's end saves).
void runOneJob(int port, const std::string& job) {
  test::rawRequest(port, postRequest(port, "/api/start", job), 5000);
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    json s = stateOf(port);
    if (s.is_object() && s["running"] == false && !s["tasks"].empty() && s["tasks"][0]["status"] != "pending")
      return;
    std::this_thread::sleep_for(50ms);
  }
  ADD_FAILURE() << "the job did not end";
}

size_t savedCount(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) return 0;
  json doc = json::parse(test::readFile(file), nullptr, false);
  return doc.is_array() ? doc.size() : 0;
}

// The disk fills up, then turns read-only, under a running program: saves fail, the program keeps
// every result in memory and says so once per cause in its log, and the first save after the disk
// is usable again writes them all.
TEST(FullDisk, SavesFailWithoutLossAndResumeWhenTheDiskIsBack) {
  FreshListings overpass(150);  // about 60 KB of results per job
  test::ExclusiveRun lock;
  test::TempDir dir;
  const auto folder = dir / "disk";
  uint64_t exeSize = std::filesystem::file_size(VNL_EXE);
  SmallDisk disk(folder, exeSize + (16 << 20));
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root (or a user namespace): skipped";
  auto exe = folder / "varnolist";
  std::filesystem::copy_file(VNL_EXE, exe);
  test::writeFile(folder / "endpoints.json", overpass.endpoints().dump());
  test::Process app(exe, {{"VNL_NO_BROWSER", "1"}, {"VNL_ENDPOINTS", (folder / "endpoints.json").string()}},
                    folder);
  int port = test::waitForListening(folder, 30s);
  ASSERT_GT(port, 0) << app.stderrText();
  const std::string job = oneSearchJob();
  const auto results = folder / "resultats.json";
  runOneJob(port, job);
  ASSERT_EQ(savedCount(results), 150u);

  // Fill the disk up to 24 KB: the next save (about 120 KB) cannot be written.
  uint64_t fill = disk.freeBytes() - (24 << 10);
  test::writeFile(folder / "filler", std::string(fill, 'x'));
  for (int i = 0; i < 2; ++i) runOneJob(port, job);
  json state = stateOf(port);
  EXPECT_EQ(state["total"], 450) << "results were dropped from memory";
  EXPECT_EQ(savedCount(results), 150u) << "the old file must stay as it was";
  std::string log = test::readFile(folder / "varnolist.log");
  EXPECT_EQ(countOccurrences(log, "cannot save the results"), 1u) << log;
  EXPECT_EQ(countOccurrences(log, "cannot save the results: No space left on device"), 1u) << log;

  // Space returns: the next save writes everything.
  std::filesystem::remove(folder / "filler");
  runOneJob(port, job);
  EXPECT_EQ(savedCount(results), 600u);

  // A read-only disk: the same, under its own cause (the log, held open since the start, can
  // still be written).
  ASSERT_TRUE(disk.setReadOnly(true));
  for (int i = 0; i < 2; ++i) runOneJob(port, job);
  EXPECT_EQ(stateOf(port)["total"], 900);
  log = test::readFile(folder / "varnolist.log");
  EXPECT_EQ(countOccurrences(log, "cannot save the results"), 2u) << log;
  EXPECT_EQ(countOccurrences(log, "cannot save the results: Read-only file system"), 1u) << log;
  ASSERT_TRUE(disk.setReadOnly(false));
  runOneJob(port, job);
  EXPECT_EQ(savedCount(results), 1050u);
  EXPECT_FALSE(std::filesystem::exists(folder / "resultats.json.tmp"));
  test::rawRequest(port, postRequest(port, "/api/quit", ""), 5000);
  EXPECT_EQ(app.wait(30s), 0);
}

}  // namespace
}  // namespace vnl
