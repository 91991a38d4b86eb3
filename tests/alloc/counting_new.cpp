// A global operator new and delete that count bytes: each block carries its size in a header in
// front of it. Every form that pairs with a plain new is replaced, so that no delete of the
// sanitizer runtime ever sees a block of ours. Over-aligned forms stay the runtime's own and are
// not counted (nothing we measure allocates them in bulk).
#include <atomic>
#include <cstdlib>
#include <new>

#include "alloc/allocation_peak.h"

namespace {

constexpr size_t kHeader = alignof(std::max_align_t);

std::atomic<size_t> gLive{0};
std::atomic<size_t> gPeak{0};

void* allocate(size_t size) noexcept {
  auto* raw = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (raw == nullptr) return nullptr;
  *reinterpret_cast<size_t*>(raw) = size;
  const size_t live = gLive.fetch_add(size, std::memory_order_relaxed) + size;
  size_t peak = gPeak.load(std::memory_order_relaxed);
  while (live > peak && !gPeak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return raw + kHeader;
}

void* allocateOrThrow(size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* p = allocate(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  auto* raw = static_cast<unsigned char*>(p) - kHeader;
  gLive.fetch_sub(*reinterpret_cast<size_t*>(raw), std::memory_order_relaxed);
  std::free(raw);
}

}  // namespace

namespace vnl::alloc {

size_t liveBytes() { return gLive.load(std::memory_order_relaxed); }
size_t peakBytes() { return gPeak.load(std::memory_order_relaxed); }
void resetPeak() { gPeak.store(gLive.load(std::memory_order_relaxed), std::memory_order_relaxed); }

}  // namespace vnl::alloc

void* operator new(size_t size) { return allocateOrThrow(size); }
void* operator new[](size_t size) { return allocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size == 0 ? 1 : size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size == 0 ? 1 : size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
