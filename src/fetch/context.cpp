#include "fetch/context.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace vnl {
namespace detail {

// A deadline is not watched by a timer: done(), err() and the waits compare it with the clock
// when asked, so a context costs no thread.
struct ContextState {
  using TimePoint = Context::TimePoint;

  ~ContextState() {
    if (!parent) return;
    std::lock_guard<std::mutex> lock(parent->mu);
    auto& kids = parent->children;
    kids.erase(std::remove_if(kids.begin(), kids.end(), [](const auto& w) { return w.expired(); }),
               kids.end());
  }

  bool deadlinePassed() const { return deadline && std::chrono::steady_clock::now() >= *deadline; }

  // Under mu: how the context ended, if it has.
  std::optional<ErrorKind> endedBy() const {
    if (cause) return cause;
    if (deadlinePassed()) return ErrorKind::kDeadline;
    return std::nullopt;
  }

  std::shared_ptr<ContextState> parent;  // kept alive so that this state can leave its list
  std::optional<TimePoint> deadline;     // already the earliest of this and its ancestors

  mutable std::mutex mu;  // guards cause, children, hooks and nextHook
  std::condition_variable cv;
  std::optional<ErrorKind> cause;  // set once by a cancel (own or an ancestor's)
  std::vector<std::weak_ptr<ContextState>> children;
  std::map<uint64_t, std::function<void()>> hooks;
  uint64_t nextHook = 1;
};

}  // namespace detail

namespace {

using detail::ContextState;

Error errorOf(ErrorKind kind) {
  return kind == ErrorKind::kDeadline ? Error::deadline() : Error::cancelled();
}

void end(const std::shared_ptr<ContextState>& s, ErrorKind kind) {
  std::vector<std::shared_ptr<ContextState>> kids;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->cause) return;
    s->cause = kind;
    for (auto& [id, fn] : s->hooks) fn();
    s->hooks.clear();
    for (auto& w : s->children) {
      if (auto c = w.lock()) kids.push_back(std::move(c));
    }
    s->children.clear();
  }
  s->cv.notify_all();
  for (auto& c : kids) end(c, kind);
}

}  // namespace

Context::Context() : state_(std::make_shared<ContextState>()) {}

Context Context::withCancel() const { return child(std::nullopt); }

Context Context::withTimeout(std::chrono::nanoseconds d) const {
  return withDeadline(std::chrono::steady_clock::now() + d);
}

Context Context::withDeadline(TimePoint t) const { return child(t); }

Context Context::child(std::optional<TimePoint> deadline) const {
  auto c = std::make_shared<ContextState>();
  c->parent = state_;
  c->deadline = state_->deadline;
  if (deadline) c->deadline = c->deadline ? std::min(*c->deadline, *deadline) : *deadline;
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->cause) {
    c->cause = state_->cause;
  } else {
    state_->children.push_back(c);
  }
  return Context(std::move(c));
}

void Context::cancel() {
  end(state_, state_->deadlinePassed() ? ErrorKind::kDeadline : ErrorKind::kCancelled);
}

bool Context::done() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->endedBy().has_value();
}

Status Context::err() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (auto kind = state_->endedBy()) return errorOf(*kind);
  return std::nullopt;
}

std::optional<Context::TimePoint> Context::deadline() const { return state_->deadline; }

Status Context::sleepUntil(TimePoint t) const {
  std::unique_lock<std::mutex> lock(state_->mu);
  TimePoint until = state_->deadline ? std::min(t, *state_->deadline) : t;
  state_->cv.wait_until(lock, until, [&] { return state_->cause.has_value(); });
  if (auto kind = state_->endedBy()) return errorOf(*kind);
  return std::nullopt;
}

Status Context::sleepFor(std::chrono::nanoseconds d) const {
  return sleepUntil(std::chrono::steady_clock::now() + d);
}

Context::CancelHook Context::onCancel(std::function<void()> fn) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->cause) {
    fn();
    return CancelHook();
  }
  uint64_t id = state_->nextHook++;
  state_->hooks.emplace(id, std::move(fn));
  return CancelHook(state_, id);
}

Context::CancelHook::CancelHook(CancelHook&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
  other.id_ = 0;
}

Context::CancelHook& Context::CancelHook::operator=(CancelHook&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

Context::CancelHook::~CancelHook() { release(); }

void Context::CancelHook::release() {
  if (state_ && id_ != 0) {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->hooks.erase(id_);
  }
  state_.reset();
  id_ = 0;
}

}  // namespace vnl
