#include "platform/heap.h"

namespace vnl {

// The Windows heap already serves large blocks straight from the system and returns them when
// they are freed, and it has no per-thread pools to bound.
void limitHeapRetention() {}

}  // namespace vnl
