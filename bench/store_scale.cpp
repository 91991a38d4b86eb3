// The result store on a given results file, measured inside one process: loading it, the resident
// memory after the load and its peak during it, one save after a change, the first full feed
// ("since" -1) as the state route writes it and a poll with nothing changed. Prints one line of JSON for scripts/scale.py:
//   store_scale DATA_FOLDER [SAVES]
// DATA_FOLDER holds the "resultats.json" to load; saves write it again (the same listings).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jobs/manager.h"
#include "support/proc_status.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double statusMiB(const std::string& field) { return vnl::bench::statusMiB("self", field); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: store_scale DATA_FOLDER [SAVES]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int saves = argc > 2 ? std::atoi(argv[2]) : 3;
  vnl::ManagerOptions options;
  options.autosavePeriod = std::chrono::hours(24);  // saves only when asked

  const double rssBefore = statusMiB("VmRSS");
  auto t0 = Clock::now();
  vnl::Manager m(dir, options);
  const double loadMs = msSince(t0);
  const double rss = statusMiB("VmRSS");
  const double hwm = statusMiB("VmHWM");

  // The feed as the state route writes it: piece by piece into the reply.
  t0 = Clock::now();
  size_t feedBytes = 0;
  std::string head;
  m.stateReply(-1).writeTo([&](std::string_view piece) {
    if (head.empty()) head = piece.substr(0, 32);
    feedBytes += piece.size();
    return true;
  });
  const double feedMs = msSince(t0);
  const long long version = std::atoll(head.c_str() + 11);  // {"version":N

  std::vector<double> polls;
  for (int i = 0; i < 20; ++i) {
    t0 = Clock::now();
    std::string poll = m.State(version);
    polls.push_back(msSince(t0) * 1000);
  }

  std::vector<double> saveMs;
  for (int i = 0; i < saves; ++i) {
    m.replaceResult(0, m.resultAt(0));  // a change, as the enrichment makes one
    t0 = Clock::now();
    m.save();
    saveMs.push_back(msSince(t0));
  }
  std::printf(
      "{\"load_ms\":%.1f,\"rss_before_MiB\":%.1f,\"rss_MiB\":%.1f,\"hwm_MiB\":%.1f,\"feed_ms\":%.1f,"
      "\"feed_bytes\":%zu,\"poll_us\":%.1f,\"save_ms\":%.1f}\n",
      loadMs, rssBefore, rss, hwm, feedMs, feedBytes, median(polls), median(saveMs));
  return 0;
}
