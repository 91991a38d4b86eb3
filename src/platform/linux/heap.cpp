#include "platform/heap.h"

#include <malloc.h>

namespace vnl {

void limitHeapRetention() {
  // glibc raises its threshold for mapping large blocks each time such a block is freed, after
  // which blocks of a few MiB come from the heap and stay there; a fixed threshold keeps them
  // mapped. And it would create up to eight pools per core for the server threads, each keeping
  // what was freed into it.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_ARENA_MAX, 2);
}

}  // namespace vnl
