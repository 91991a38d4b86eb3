#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "fetch/context.h"

namespace vnl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

auto elapsedSince(Clock::time_point t0) { return Clock::now() - t0; }

TEST(Context, CancelEndsEveryWaitAtOnce) {
  Context ctx;
  Context child = ctx.withTimeout(1h);
  std::vector<std::future<std::pair<Status, Clock::duration>>> waits;
  for (const Context& c : {ctx, child, ctx.withCancel()}) {
    waits.push_back(std::async(std::launch::async, [c] {
      auto t0 = Clock::now();
      Status s = c.sleepFor(30s);
      return std::make_pair(s, elapsedSince(t0));
    }));
  }
  std::this_thread::sleep_for(50ms);
  auto cancelAt = Clock::now();
  ctx.cancel();
  for (auto& w : waits) {
    auto [status, took] = w.get();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->kind(), ErrorKind::kCancelled);
    EXPECT_EQ(status->message(), "context canceled");
    EXPECT_TRUE(status->isContextEnd());
    EXPECT_LT(Clock::now() - cancelAt, 100ms);
    EXPECT_GE(took, 40ms);
  }
  // A wait on an ended context returns at once.
  auto t0 = Clock::now();
  EXPECT_TRUE(ctx.sleepFor(10s).has_value());
  EXPECT_LT(elapsedSince(t0), 50ms);
}

TEST(Context, TimeoutEndsWithDeadlineErrorAndSparesTheParent) {
  Context parent;
  Context child = parent.withTimeout(60ms);
  EXPECT_FALSE(child.done());
  EXPECT_FALSE(child.err().has_value());

  auto t0 = Clock::now();
  Status s = child.sleepFor(10s);
  auto took = elapsedSince(t0);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->kind(), ErrorKind::kDeadline);
  EXPECT_EQ(s->message(), "context deadline exceeded");
  EXPECT_GE(took, 55ms);
  EXPECT_LT(took, 500ms);
  EXPECT_TRUE(child.done());
  EXPECT_FALSE(parent.done());

  // A wait shorter than the deadline ends normally.
  Context roomy = parent.withTimeout(10s);
  EXPECT_FALSE(roomy.sleepFor(10ms).has_value());

  // Cancelling after the deadline has passed still reports the deadline.
  child.cancel();
  EXPECT_EQ(child.err()->kind(), ErrorKind::kDeadline);
}

TEST(Context, ChildrenFollowTheirParentButNotTheOtherWay) {
  Context root;
  Context a = root.withCancel();
  Context b = root.withTimeout(1h);
  Context aa = a.withCancel();

  a.cancel();
  EXPECT_TRUE(a.done());
  EXPECT_TRUE(aa.done());
  EXPECT_FALSE(root.done());
  EXPECT_FALSE(b.done());

  root.cancel();
  EXPECT_TRUE(b.done());
  EXPECT_EQ(b.err()->kind(), ErrorKind::kCancelled);

  // Born from an ended parent: ended from the start.
  Context late = root.withTimeout(1h);
  EXPECT_TRUE(late.done());
  EXPECT_EQ(late.err()->kind(), ErrorKind::kCancelled);

  // Copies share one state.
  Context c = Context().withCancel();
  Context copy = c;
  copy.cancel();
  EXPECT_TRUE(c.done());
}

TEST(Context, DeadlineIsTheEarliestOfTheChain) {
  Context root;
  Context outer = root.withTimeout(50ms);
  Context inner = outer.withTimeout(1h);
  ASSERT_TRUE(inner.deadline().has_value());
  EXPECT_EQ(*inner.deadline(), *outer.deadline());
  EXPECT_FALSE(root.deadline().has_value());

  Status s = inner.sleepFor(10s);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->kind(), ErrorKind::kDeadline);
}

TEST(Context, CancelHooksRunOnceAndNotAfterRelease) {
  Context root;
  Context child = root.withCancel();
  std::atomic<int> called{0};
  std::atomic<int> released{0};
  auto hook = child.onCancel([&] { ++called; });
  {
    auto dropped = child.onCancel([&] { ++released; });
  }
  root.cancel();
  root.cancel();
  EXPECT_EQ(called.load(), 1);
  EXPECT_EQ(released.load(), 0);

  // Registered on an ended context: runs at once.
  int late = 0;
  auto lateHook = child.onCancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(Context, ManyChildrenComeAndGoWhileTheParentIsCancelled) {
  Context root;
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&] {
      while (!stop) {
        Context c = root.withTimeout(1s);
        auto hook = c.onCancel([] {});
        if (c.done()) break;
      }
    });
  }
  std::this_thread::sleep_for(30ms);
  root.cancel();
  stop = true;
  for (auto& w : workers) w.join();
  EXPECT_TRUE(root.withCancel().done());
}

}  // namespace
}  // namespace vnl
