#include "fetch/clock.h"

namespace vnl {
namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  Status sleepUntil(const Context& ctx, TimePoint t) override { return ctx.sleepUntil(t); }
};

}  // namespace

std::shared_ptr<Clock> steadyClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

}  // namespace vnl
