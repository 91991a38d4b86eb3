// Requests from outside to end the process (Ctrl+C, a service stop, SIGTERM).
#pragma once

#include <functional>

namespace vnl {

// Installs handler to run, on a thread of its own, when the process is asked to terminate. Call
// it once at start, before any other thread is created.
void onTerminationRequest(std::function<void()> handler);

}  // namespace vnl
