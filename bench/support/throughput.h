// The figures every page-parser benchmark reports: bytes and listings read per second.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>

namespace vnl::bench {

// Call after the timing loop; each iteration read one page of pageBytes holding listings.
inline void reportThroughput(benchmark::State& state, size_t pageBytes, size_t listings) {
  const double runs = static_cast<double>(state.iterations());
  state.counters["MB"] =
      benchmark::Counter(runs * static_cast<double>(pageBytes) / 1e6, benchmark::Counter::kIsRate);
  state.counters["listings"] =
      benchmark::Counter(runs * static_cast<double>(listings), benchmark::Counter::kIsRate);
}

}  // namespace vnl::bench
