// How the process heap gives memory back. The program is a long-running server whose large
// buffers (full state feeds, exports) come and go with the requests, on dozens of server threads.
#pragma once

namespace vnl {

// Called once at start, before any other thread exists: large blocks go straight back to the
// system when freed, and the heap does not keep a separate pool per thread, so that resident
// memory follows what the program holds rather than the busiest moment it has seen.
void limitHeapRetention();

}  // namespace vnl
