// The clock that paces requests and times the back-off waits of the polite client. Production uses
// the steady clock with real waits; tests put in a clock of their own so that a retry schedule of a
// minute runs in an instant.
#pragma once

#include <chrono>
#include <memory>

#include "core/error.h"
#include "fetch/context.h"

namespace vnl {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // Waits until t or until ctx ends, whichever comes first; returns the context's error when it
  // has ended. Must be safe to call from several threads at once.
  virtual Status sleepUntil(const Context& ctx, TimePoint t) = 0;
};

// The steady clock; waits end at once on cancel.
std::shared_ptr<Clock> steadyClock();

}  // namespace vnl
