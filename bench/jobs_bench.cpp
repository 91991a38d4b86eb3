// The result store at scale: state polls at 1,000 and 100,000 stored listings, a poll after 100
// changes, one save of 100,000 listings with the longest time a poller waited for the lock
// meanwhile (this includes any scheduling delay of the poller on a busy machine), the part of a
// save done under the lock, and the rate at which a search can add listings.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "jobs/manager.h"

namespace vnl {
namespace {

class Offer : public Source {
 public:
  explicit Offer(int64_t n, int64_t first = 0) : n_(n), first_(first) {}
  std::string Country() const override { return "DE"; }
  std::string ID() const override { return "de_bench"; }
  std::string Lang() const override { return "de"; }
  std::string Name() const override { return "Bench"; }
  Status Search(Context&, Client&, const Query& q, Emitter& out) override {
    for (int64_t i = first_; i < first_ + n_; ++i) {
      if (!out.Add(sample(i, q.keyword))) break;
    }
    return {};
  }
  static Business sample(int64_t i, const std::string& keyword) {
    Business b;
    b.key = "de_bench:" + std::to_string(i);
    b.source = "de_bench";
    b.country = "DE";
    b.name = "Zahnarztpraxis Dr. Müller & Partner " + std::to_string(i);
    b.category = "Zahnarzt";
    b.street = "Hauptstraße " + std::to_string(i % 200);
    b.zip = "10115";
    b.city = "Berlin";
    b.phone = "030 " + std::to_string(1000000 + i);
    b.website = "https://www.praxis-" + std::to_string(i) + ".de";
    b.rating = 4.5;
    b.reviews = i % 100;
    b.lat = 52.52;
    b.lon = 13.405;
    b.url = "https://www.gelbeseiten.de/gsbiz/" + std::to_string(i);
    b.keyword = keyword;
    b.location = "Berlin";
    return b;
  }

 private:
  int64_t n_, first_;
};

struct Folder {
  Folder() : path(std::filesystem::temp_directory_path() / ("vnl-bench-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

ManagerOptions options(Source* src) {
  ManagerOptions o;
  o.autosavePeriod = std::chrono::hours(1);  // saves only when the benchmark asks
  o.sourceLookup = [src](std::string_view) { return src; };
  o.newClient = [](std::chrono::nanoseconds) { return NewClient(std::chrono::milliseconds(1)); };
  return o;
}

void runJob(Manager& m) {
  JobRequest r;
  r.sources = {"de_bench"};
  r.keywords = {"Zahnarzt"};
  m.Start(Dictionary(), r);
  while (m.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void BM_PollNothingChanged(benchmark::State& state) {
  Folder f;
  Offer offer(state.range(0));
  Manager m(f.path, options(&offer));
  runJob(m);
  std::string first = m.State(-1);
  int64_t version = std::stoll(first.substr(11));
  for (auto _ : state) benchmark::DoNotOptimize(m.State(version));
  state.counters["results"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_PollNothingChanged)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_PollAfter100Changes(benchmark::State& state) {
  Folder f;
  Offer offer(100000);
  Manager m(f.path, options(&offer));
  runJob(m);
  int64_t before = std::stoll(m.State(-1).substr(11));
  for (int i = 0; i < 100; ++i) {
    Business b = m.resultAt(static_cast<size_t>(i) * 997);
    b.email = "info@example.org";
    m.replaceResult(static_cast<size_t>(i) * 997, b);
  }
  for (auto _ : state) benchmark::DoNotOptimize(m.State(before));
  state.counters["changed"] = 100;
}
BENCHMARK(BM_PollAfter100Changes)->Unit(benchmark::kMicrosecond);

void BM_Save100k(benchmark::State& state) {
  Folder f;
  Offer offer(100000);
  Manager m(f.path, options(&offer));
  runJob(m);
  double longestWaitUs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    m.Clear();  // marks the store dirty; refill it so the save writes 100,000 listings
    runJob(m);
    std::atomic<bool> saving{true};
    std::thread poller([&] {
      while (saving) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(m.Running());  // takes the manager's lock
        double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        longestWaitUs = std::max(longestWaitUs, us);
      }
    });
    state.ResumeTiming();
    m.save();
    state.PauseTiming();
    saving = false;
    poller.join();
    state.ResumeTiming();
  }
  state.counters["file_MB"] =
      static_cast<double>(std::filesystem::file_size(f.path / "resultats.json")) / 1e6;
  state.counters["longest_lock_wait_us"] = longestWaitUs;
}
BENCHMARK(BM_Save100k)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// What a save does under the manager's lock: copying the list of 100,000 shared records.
void BM_SaveSnapshotUnderLock(benchmark::State& state) {
  Folder f;
  Offer offer(100000);
  Manager m(f.path, options(&offer));
  runJob(m);
  for (auto _ : state) benchmark::DoNotOptimize(m.snapshotShared());
}
BENCHMARK(BM_SaveSnapshotUnderLock)->Unit(benchmark::kMillisecond);

// Start-up cost of a results file of 100,000 listings.
void BM_Load100k(benchmark::State& state) {
  Folder f;
  {
    Offer offer(100000);
    Manager m(f.path, options(&offer));
    runJob(m);
  }
  for (auto _ : state) {
    Manager m(f.path, options(nullptr));
    benchmark::DoNotOptimize(&m);
  }
}
BENCHMARK(BM_Load100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_AddThroughput(benchmark::State& state) {
  Folder f;
  int64_t first = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Offer offer(10000, first);
    first += 10000;
    Manager m(f.path, options(&offer));
    state.ResumeTiming();
    runJob(m);
    state.PauseTiming();
    m.Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_AddThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vnl
