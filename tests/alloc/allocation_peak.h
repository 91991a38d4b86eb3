// Bytes allocated through operator new by this process: what is live now and the highest level
// reached since the last reset. The counts exist only in binaries that link counting_new.cpp
// (the memory tests and the fuzz targets); it replaces the global operator new and delete.
#pragma once

#include <cstddef>
#include <utility>

namespace vnl::alloc {

size_t liveBytes();
size_t peakBytes();
// Starts a new peak at the live level.
void resetPeak();

// The most bytes that were allocated at once while fn ran, above what was live before it.
// Other threads' allocations count too: measure on a quiet process.
template <class F>
size_t peakDuring(F&& fn) {
  const size_t before = liveBytes();
  resetPeak();
  std::forward<F>(fn)();
  const size_t peak = peakBytes();
  return peak > before ? peak - before : 0;
}

// What a reader of outside input may allocate at once for a body of the given size.
inline constexpr size_t readerBound(size_t bodySize) { return 4 * bodySize + (size_t{16} << 20); }

}  // namespace vnl::alloc
