// A Clock for tests of the polite client: waits return at once and move a virtual time forward,
// and every wait is recorded, so a back-off schedule of a minute is checked in an instant.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "fetch/clock.h"

namespace vnl::test {

class InstantClock final : public Clock {
 public:
  TimePoint now() override {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
  }

  Status sleepUntil(const Context& ctx, TimePoint t) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      waits_.push_back(t > now_ ? t - now_ : std::chrono::nanoseconds(0));
      if (t > now_) now_ = t;
    }
    return ctx.err();
  }

  // The length of every wait asked for, in order (zero for a slot already due).
  std::vector<std::chrono::nanoseconds> waits() const {
    std::lock_guard<std::mutex> lock(mu_);
    return waits_;
  }

  // The waits that were not zero.
  std::vector<std::chrono::nanoseconds> realWaits() const {
    std::vector<std::chrono::nanoseconds> out;
    for (auto w : waits()) {
      if (w.count() > 0) out.push_back(w);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;  // guards now_ and waits_
  TimePoint now_ = TimePoint() + std::chrono::hours(1000);
  std::vector<std::chrono::nanoseconds> waits_;
};

}  // namespace vnl::test
