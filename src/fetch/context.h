// Cancellation and deadlines for everything a job does: every fetch and every wait takes a
// Context, and stopping a job cancels its context, which ends them all at once.
//
// A Context is a handle: copies share one state, so cancelling any copy cancels them all. A child
// made with withCancel, withTimeout or withDeadline ends when its parent ends, when it is cancelled
// itself, or when its own deadline passes; cancelling a child never touches its parent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/error.h"

namespace vnl {

namespace detail {
struct ContextState;
}

class Context {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A new root context. It ends only when cancel() is called.
  Context();

  // A child that ends with this context or when cancelled itself.
  Context withCancel() const;
  // A child that also ends when d has passed (its error is then Error::deadline()).
  Context withTimeout(std::chrono::nanoseconds d) const;
  // A child that also ends at t; the earlier of t and this context's deadline counts.
  Context withDeadline(TimePoint t) const;

  // Ends this context and all its children. The error becomes Error::cancelled(), or
  // Error::deadline() when the deadline had already passed. Later calls change nothing.
  void cancel();

  // True once the context has ended (cancelled, through a parent too, or past its deadline).
  bool done() const;
  // Empty while the context runs; afterwards Error::cancelled() or Error::deadline(), which
  // callers recognise by kind (Error::isContextEnd).
  Status err() const;
  // The deadline, if this context or an ancestor has one.
  std::optional<TimePoint> deadline() const;

  // Waits until t or until the context ends, whichever comes first. Returns the context's error
  // when it has ended (also when it had ended before the call), else nothing. A cancel ends the
  // wait at once.
  Status sleepUntil(TimePoint t) const;
  Status sleepFor(std::chrono::nanoseconds d) const;

  // Keeps a function registered by onCancel; dropping it unregisters the function. Once the
  // destructor has returned, the function is not running and will not run.
  class CancelHook {
   public:
    CancelHook() = default;
    CancelHook(CancelHook&& other) noexcept;
    CancelHook& operator=(CancelHook&& other) noexcept;
    ~CancelHook();

   private:
    friend class Context;
    CancelHook(std::shared_ptr<detail::ContextState> state, uint64_t id)
        : state_(std::move(state)), id_(id) {}
    void release();

    std::shared_ptr<detail::ContextState> state_;
    uint64_t id_ = 0;
  };

  // Registers fn to run once when the context is cancelled, directly or through an ancestor; at
  // once, on this thread, when it already is. A passing deadline does not call it: code that
  // waits on something else than this context reads deadline() and bounds its own waits. fn runs
  // under the context's lock and must be short and must not use this context (waking a poll loop
  // is what it is for).
  [[nodiscard]] CancelHook onCancel(std::function<void()> fn) const;

 private:
  explicit Context(std::shared_ptr<detail::ContextState> state) : state_(std::move(state)) {}
  Context child(std::optional<TimePoint> deadline) const;

  std::shared_ptr<detail::ContextState> state_;
};

}  // namespace vnl
