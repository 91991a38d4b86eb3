// The e-mail look-up on company web sites over one fixed world: a job whose search stores 200
// listings, each naming a local fake site (its own port on 127.0.0.1): 150 answer in 150 ms with
// the address on the start page, 20 name it on a contact page, 10 refuse connections, 5 answer
// 503 every time, 10 answer only after 3 s, and 5 branches of one firm share a host. The job runs
// as in production: the floor delay of 300 ms and the client's own retry waits.
//
// Counters: the pass's wall time; the sequential bound (each listing's own chain of answers and
// prescribed waits, added up as if done one after another); the longest single chain (a 503
// site: 60 s of waits plus its four fetches); their ratio; whether every listing got the address
// its site names (what a look-up one after another finds); the most requests the sites answered
// at once; the shortest time between two requests to one host; when the last of the 503 sites was
// first asked (the pass cannot end before that plus its chain).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "jobs/manager.h"
#include "support/site_world.h"

namespace vnl {
namespace {

using namespace std::chrono_literals;

constexpr auto kDelay = 300ms;  // the job's pause between requests to one host: the floor
constexpr auto kNoWait = 0ms;

test::SiteWorldShape benchWorld() {
  test::SiteWorldShape s;
  s.quick = 150;
  s.viaContact = 20;
  s.refusing = 10;
  s.unavailable = 5;
  s.slow = 10;
  s.branches = 5;
  s.answer = 150ms;
  s.slowAnswer = 3s;
  s.seed = 20240611;
  return s;
}

// One listing's chain with nothing else going on: its answers, the pause before a second page of
// the same site, and the client's retry waits (2, 4, 8, 16 s after a refused connection; 4, 8,
// 16, 32 s after a 503).
std::chrono::milliseconds chain(const test::SiteWorldShape& s, test::SiteKind kind) {
  switch (kind) {
    case test::SiteKind::quick:
    case test::SiteKind::branch:
      return s.answer;
    case test::SiteKind::viaContact:
      return std::chrono::duration_cast<std::chrono::milliseconds>(kDelay) + s.answer;
    case test::SiteKind::refusing:
      return 30s;
    case test::SiteKind::unavailable:
      return 60s;
    case test::SiteKind::slow:
      return s.slowAnswer;
  }
  return kNoWait;
}

class Listings : public Source {
 public:
  explicit Listings(const test::SiteWorld& world) : world_(world) {}
  std::string Country() const override { return "XX"; }
  std::string ID() const override { return "xx_sites"; }
  std::string Lang() const override { return "de"; }
  std::string Name() const override { return "Sites"; }
  Status Search(Context&, Client&, const Query&, Emitter& out) override {
    for (const auto& w : world_.listings()) {
      if (!out.Add(w.listing)) break;
    }
    return {};
  }

 private:
  const test::SiteWorld& world_;
};

struct Folder {
  Folder() : path(std::filesystem::temp_directory_path() / ("vnl-enrich-bench-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

void BM_WebsiteEmailPass(benchmark::State& state) {
  const test::SiteWorldShape shape = benchWorld();
  for (auto _ : state) {
    state.PauseTiming();
    test::SiteWorld world(shape, "xx_sites");
    Listings src(world);
    Folder folder;
    ManagerOptions o;
    o.autosavePeriod = std::chrono::hours(1);
    o.sourceLookup = [&src](std::string_view) -> Source* { return &src; };
    o.newClient = [](std::chrono::nanoseconds d) { return NewClient(d); };
    Manager m(folder.path, o);
    JobRequest r;
    r.sources = {"xx_sites"};
    r.keywords = {"Betrieb"};
    r.delayMs = std::chrono::milliseconds(kDelay).count();
    r.websiteEmail = true;
    state.ResumeTiming();

    auto started = std::chrono::steady_clock::now();
    if (m.Start(Dictionary(), r)) {
      state.SkipWithError("the job did not start");
      return;
    }
    while (m.Running()) std::this_thread::sleep_for(1ms);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    state.PauseTiming();
    std::map<std::string, std::string> want, got;
    double sequential = 0, longest = 0;
    double last503 = 0;
    for (size_t i = 0; i < world.listings().size(); ++i) {
      const auto& w = world.listings()[i];
      want[w.listing.key] = w.email;
      if (auto at = world.firstAsked(i); at && w.kind == test::SiteKind::unavailable)
        last503 = std::max(last503, std::chrono::duration<double>(*at - started).count());
      double c = std::chrono::duration<double>(chain(shape, w.kind)).count();
      sequential += c;
      longest = std::max(longest, c);
    }
    for (const auto& b : m.Snapshot()) got[b.key] = b.email;
    size_t wrong = 0;
    for (const auto& [key, email] : want) wrong += got[key] == email ? 0 : 1;
    state.counters["wall_s"] = wall;
    state.counters["sequential_bound_s"] = sequential;
    state.counters["longest_chain_s"] = longest;
    state.counters["wall_per_longest"] = wall / longest;
    state.counters["emails_wrong"] = static_cast<double>(wrong);
    state.counters["max_in_flight"] = static_cast<double>(world.maxInFlight());
    auto gap = world.shortestGap();
    state.counters["shortest_gap_ms"] = gap ? std::chrono::duration<double, std::milli>(*gap).count() : 0;
    state.counters["requests"] = static_cast<double>(world.requestCount());
    state.counters["last_503_begun_s"] = last503;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WebsiteEmailPass)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace vnl
