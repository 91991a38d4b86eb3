// The program under load, as shipped (an optimised build; scripts/test.sh builds and runs this
// outside the sanitizer run): 100,000 stored results, 50 clients polling the state route as the
// page does, a job that keeps adding results and exports downloaded now and then, for 60 s.
// No request may fail, the incremental polls must stay quick, and the program's resident memory
// must not grow over the run. Every figure is printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/app_runner.h"
#include "support/fresh_listings.h"
#include "support/proc_status.h"
#include "support/results_file.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

double residentMiB(int pid) { return bench::statusMiB(std::to_string(pid), "VmRSS"); }

// One answer as a client sees it: the time from sending to the last byte, the status, and the
// first bytes of the body (where the state reply names its version and whether a job runs).
struct Answer {
  double ms = 0;
  int status = 0;
  uint64_t bytes = 0;
  std::string head;
};

Answer fetch(httplib::Client& client, const std::string& path) {
  Answer a;
  auto t0 = Clock::now();
  auto res = client.Get(
      path.c_str(), httplib::Headers{},
      [&](const httplib::Response& r) {
        a.status = r.status;
        return true;
      },
      [&](const char* data, size_t n) {
        if (a.head.size() < 256) a.head.append(data, std::min<size_t>(n, 256 - a.head.size()));
        a.bytes += n;
        return true;
      });
  a.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!res) a.status = 0;
  return a;
}

// The number after "name": in the head of a state reply, or -2 when it is not there.
int64_t memberNumber(const std::string& head, const std::string& name) {
  size_t at = head.find("\"" + name + "\":");
  if (at == std::string::npos) return -2;
  return std::strtoll(head.c_str() + at + name.size() + 3, nullptr, 10);
}

bool memberTrue(const std::string& head, const std::string& name) {
  return head.find("\"" + name + "\":true") != std::string::npos;
}

// The answers of one kind: their times and bytes.
struct Tally {
  std::vector<double> ms;
  uint64_t bytes = 0;
};

struct Figures {
  std::mutex mu;
  Tally incremental, full, exports;
  int failures = 0;
  std::string firstFailure;
  double longest = 0;
  std::string longestWhat;

  void add(Tally& into, const Answer& a, const std::string& what) {
    std::lock_guard lock(mu);
    if (a.status != 200) {
      if (failures++ == 0) firstFailure = what + ": status " + std::to_string(a.status);
      return;
    }
    into.ms.push_back(a.ms);
    into.bytes += a.bytes;
    if (a.ms > longest) {
      longest = a.ms;
      longestWhat = what;
    }
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p / 100 * static_cast<double>(v.size())));
  return v[i];
}

std::string summary(const Tally& t) {
  const std::vector<double>& v = t.ms;
  char buf[200];
  std::snprintf(buf, sizeof buf, "%zu answers, median %.1f ms, p99 %.1f ms, longest %.1f ms, %.0f MiB in all",
                v.size(), percentile(v, 50), percentile(v, 99), v.empty() ? 0 : *std::max_element(v.begin(), v.end()),
                static_cast<double>(t.bytes) / (1 << 20));
  return buf;
}

TEST(Load, FiftyPollersAJobAndExportsOnAHundredThousandResults) {
  const int kResults = envInt("VNL_LOAD_RESULTS", 100000);
  const int kClients = envInt("VNL_LOAD_CLIENTS", 50);
  const auto kRun = std::chrono::seconds(envInt("VNL_LOAD_SECONDS", 60));

  test::TempDir scratch;
  ASSERT_GT(bench::writeRealisticResults(scratch / "resultats.json", kResults), 0u);
  std::string results = test::readFile(scratch / "resultats.json");

  test::FreshListings overpass(10, 300ms);
  test::AppRunner app(overpass.endpoints(), {{"resultats.json", results}});
  ASSERT_TRUE(app.up());
  results.clear();
  results.shrink_to_fit();
  const int port = app.port();
  const int pid = app.pid();
  const double rssLoaded = residentMiB(pid);

  const std::string job = json{{"sources", {"de_osm"}},
                               {"keywords", {"dentist", "bakery", "pharmacy", "hairdresser"}},
                               {"locations", json::array()},
                               {"delayMs", 200},
                               {"dedupeByPhone", false}}
                              .dump();
  Figures fig;
  std::atomic<bool> stop{false};
  std::atomic<int> jobsStarted{0};
  std::atomic<int64_t> lastVersion{0};
  const auto begin = Clock::now();

  // Keeps a job running: whenever none runs, starts the next.
  std::thread keeper([&] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    while (!stop) {
      Answer a = fetch(client, "/api/state?since=" + std::to_string(lastVersion.load()));
      if (a.status == 200) {
        lastVersion = memberNumber(a.head, "version");
        if (!memberTrue(a.head, "running")) {
          auto r = client.Post("/api/start", job, "application/json");
          if (r && r->body == "{\"ok\":true}\n") ++jobsStarted;
        }
      }
      std::this_thread::sleep_for(250ms);
    }
  });

  // Downloads the exports in turn, CSV then XLSX, with a pause between them.
  std::thread exporter([&] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    for (int n = 0; !stop; ++n) {
      const std::string path = n % 2 == 0 ? "/api/export?fmt=csv&lang=de" : "/api/export?fmt=xlsx&lang=de";
      Answer a = fetch(client, path);
      fig.add(fig.exports, a, path);
      for (int i = 0; i < 20 && !stop; ++i) std::this_thread::sleep_for(100ms);
    }
  });

  // The pollers: each starts with a full feed, as a page does when it opens, then polls from the
  // version it last saw, every 0.8 s while a job runs and every 2.5 s otherwise; one poll in a
  // hundred starts over with since=-1.
  std::atomic<int> warmedUp{0};
  std::vector<std::thread> pollers;
  for (int c = 0; c < kClients; ++c) {
    pollers.emplace_back([&, c] {
      std::mt19937 rng(static_cast<unsigned>(c) * 7919u + 1);
      std::uniform_int_distribution<int> percent(0, 99);
      // The clients open over one idle poll interval, as pages already polling each at its own
      // moment, rather than all within the same instant.
      std::this_thread::sleep_for(std::chrono::milliseconds(c * 2500 / std::max(1, kClients)));
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_read_timeout(30, 0);
      int64_t version = -1;
      bool first = true;
      while (!stop) {
        const bool full = version < 0;
        const std::string path = "/api/state?since=" + std::to_string(version);
        Answer a = fetch(client, path);
        fig.add(full ? fig.full : fig.incremental, a, path);
        if (first) {
          ++warmedUp;
          first = false;
        }
        const bool running = a.status == 200 && memberTrue(a.head, "running");
        if (a.status == 200) version = memberNumber(a.head, "version");
        if (percent(rng) == 0) version = -1;
        const auto pause = running ? 800ms : 2500ms;
        for (auto until = Clock::now() + pause; !stop && Clock::now() < until;) std::this_thread::sleep_for(50ms);
      }
    });
  }

  // Memory is taken once every client has had its first (full) answer and again at the end.
  while (warmedUp < kClients && Clock::now() - begin < kRun) std::this_thread::sleep_for(50ms);
  const double rssWarm = residentMiB(pid);
  double rssPeak = rssWarm;
  while (Clock::now() - begin < kRun) {
    std::this_thread::sleep_for(500ms);
    rssPeak = std::max(rssPeak, residentMiB(pid));
  }
  stop = true;
  keeper.join();
  exporter.join();
  for (auto& t : pollers) t.join();
  const double rssEnd = residentMiB(pid);
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();

  std::lock_guard lock(fig.mu);
  const size_t served = fig.incremental.ms.size() + fig.full.ms.size() + fig.exports.ms.size();
  std::printf("load: %d results, %d pollers, %.0f s; %d jobs started, %lld listings added by the job\n", kResults,
              kClients, seconds, jobsStarted.load(), static_cast<long long>(overpass.served()));
  std::printf("requests served: %zu (%.0f per second), failed: %d\n", served, static_cast<double>(served) / seconds,
              fig.failures);
  std::printf("incremental polls: %s\n", summary(fig.incremental).c_str());
  std::printf("full feeds:        %s\n", summary(fig.full).c_str());
  std::printf("exports:           %s\n", summary(fig.exports).c_str());
  std::printf("longest answer: %.1f ms (%s)\n", fig.longest, fig.longestWhat.c_str());
  std::printf("resident MiB: %.1f loaded, %.1f once every client had its full feed, %.1f peak, %.1f at the end\n",
              rssLoaded, rssWarm, rssPeak, rssEnd);

  EXPECT_EQ(fig.failures, 0) << fig.firstFailure;
  EXPECT_GT(jobsStarted.load(), 0);
  EXPECT_GT(fig.exports.ms.size(), 1u);
  EXPECT_LT(percentile(fig.incremental.ms, 99), 200.0);
  EXPECT_LE(rssEnd, rssWarm * 1.10) << "resident memory grew over the run";
}

}  // namespace
}  // namespace vnl
