// The e-mail pass of a job over many company sites: sites looked up side by side yet each host
// paced, the same addresses as one listing after another, every listing written back, a stop that
// ends the pass at once, and detail pages still one after another.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "support/job_helpers.h"
#include "support/site_world.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using namespace std::chrono_literals;
using test::FakeSource;
using test::SiteKind;
using test::SiteWorld;
using test::SiteWorldShape;
using test::TempDir;

// The job's pause between two requests to one host: the floor a job has. The client's retry waits
// are cut to a few tens of milliseconds where a test does not need them real, so a dead site costs
// a second instead of a minute.
constexpr auto kDelay = 300ms;
// What may shorten the time between two arrivals at a fake site below the spacing the client
// keeps: the client's thread after its pacing wait (a connection to open) and the server's before
// it notes the arrival (a request to read) are scheduled on a machine busy with other tests, and
// under the sanitizers arrivals were seen up to 50 ms closer than the client kept them. Without pacing per
// host, two branches looked up at once would arrive within a few milliseconds.
constexpr auto kArrivalSlack = 100ms;
// The most company sites looked up at once.
constexpr size_t kLookupsAtOnce = 16;

ManagerOptions siteOptions(Source* src, std::chrono::nanoseconds backoffBase) {
  ManagerOptions o = test::fakeOptions({{src->ID(), src}});
  o.newClient = [backoffBase](std::chrono::nanoseconds) {
    return NewClient(kDelay, ClientOptions{nullptr, backoffBase});
  };
  return o;
}

JobRequest siteRequest(const std::string& id, std::vector<std::string> keywords) {
  JobRequest r = test::request({id}, std::move(keywords));
  r.websiteEmail = true;
  return r;
}

// Key -> e-mail of every listing.
std::map<std::string, std::string> emailsByKey(const std::vector<Business>& listings) {
  std::map<std::string, std::string> out;
  for (const auto& b : listings) out[b.key] = b.email;
  return out;
}

std::map<std::string, std::string> expectedEmails(const SiteWorld& world) {
  std::map<std::string, std::string> out;
  for (const auto& w : world.listings()) out[w.listing.key] = w.email;
  return out;
}

// Positions of the listings that changed after version since.
std::set<size_t> changedSince(const Manager& m, int64_t since) {
  std::set<size_t> out;
  auto changed = test::state(m, since)["changed"];
  if (changed.is_null()) return out;
  for (const auto& c : changed) out.insert(c["i"].get<size_t>());
  return out;
}

TEST(WebsiteEmailPass, SitesLookedUpSideBySideFindWhatOneAfterAnotherFinds) {
  struct Case {
    const char* name;
    SiteWorldShape shape;
    size_t atOnce;  // requests the sites answer at once at the busiest moment; 0: more than one
  };
  const Case kCases[] = {
      {"every kind of site, branches sharing a host",
       {.quick = 16,
        .viaContact = 4,
        .refusing = 3,
        .unavailable = 2,
        .slow = 3,
        .branches = 4,
        .answer = 100ms,
        .slowAnswer = 600ms,
        .seed = 7},
       0},
      {"more slow sites than look-ups at once",
       {.quick = 24, .answer = 800ms, .slowAnswer = 800ms, .seed = 3},
       kLookupsAtOnce},
  };
  test::warmUpHttpClient();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SiteWorld world(c.shape, "xx_s");
    Manager* manager = nullptr;
    std::atomic<int64_t> versionAfterAdds{0};
    std::map<std::string, std::string> atNextSearch;
    FakeSource src("xx_s", "de", [&](Context&, Client&, const Query& q, Emitter& out) -> Status {
      if (q.keyword == "next") {
        // The next search begins only after the pass over the first one's listings has ended.
        atNextSearch = emailsByKey(manager->Snapshot());
        return {};
      }
      for (const auto& w : world.listings()) out.Add(w.listing);
      versionAfterAdds = test::state(*manager)["version"].get<int64_t>();
      return {};
    });
    TempDir tmp;
    Manager m(tmp.path(), siteOptions(&src, 10ms));
    manager = &m;
    ASSERT_FALSE(m.Start(Dictionary(), siteRequest("xx_s", {"firms", "next"})));
    ASSERT_TRUE(test::waitIdle(m, 60s));

    EXPECT_EQ(test::statuses(m), (std::vector<std::string>{"done", "done"}));
    const auto want = expectedEmails(world);
    EXPECT_EQ(emailsByKey(m.Snapshot()), want);
    EXPECT_EQ(atNextSearch, want);
    // Every listing came through the feed again, written back once its look-up ended.
    std::set<size_t> all;
    for (size_t i = 0; i < world.listings().size(); ++i) all.insert(i);
    EXPECT_EQ(changedSince(m, versionAfterAdds), all);

    // Contact pages, retries and branches ask one host more than once.
    auto gap = world.shortestGap();
    EXPECT_EQ(gap.has_value(), c.shape.viaContact + c.shape.unavailable + c.shape.branches > 0);
    if (gap) {
      EXPECT_GE(*gap, kDelay - kArrivalSlack);
    }
    if (c.atOnce == 0) {
      EXPECT_GT(world.maxInFlight(), 1u);
      EXPECT_LE(world.maxInFlight(), kLookupsAtOnce);
    } else {
      EXPECT_EQ(world.maxInFlight(), c.atOnce);
    }
  }
}

TEST(WebsiteEmailPass, StopEndsThePassAtOnceAndKeepsWhatWasFound) {
  // The retry waits are real here (2, 4, 8, 16 s), and the slow sites answer after a minute: what
  // the stop cuts short are long waits and transfers.
  // Fewer long look-ups than threads, so the quick sites are all done while the others hang.
  SiteWorldShape shape{
      .quick = 10, .refusing = 3, .unavailable = 2, .slow = 8, .answer = 50ms, .slowAnswer = 60s, .seed = 11};
  SiteWorld world(shape, "xx_s");
  Manager* manager = nullptr;
  std::atomic<int64_t> versionAfterAdds{0};
  FakeSource src("xx_s", "de", [&](Context&, Client&, const Query&, Emitter& out) -> Status {
    for (const auto& w : world.listings()) out.Add(w.listing);
    versionAfterAdds = test::state(*manager)["version"].get<int64_t>();
    return {};
  });
  TempDir tmp;
  Manager m(tmp.path(), siteOptions(&src, 2s));
  manager = &m;
  ASSERT_FALSE(m.Start(Dictionary(), siteRequest("xx_s", {"firms", "later"})));

  // Wait until every quick site's address is in and look-ups still hang on slow sites.
  auto quickDone = [&] {
    auto got = emailsByKey(m.Snapshot());
    for (const auto& w : world.listings()) {
      if (w.kind == SiteKind::quick && got[w.listing.key] != w.email) return false;
    }
    return world.inFlight() > 0;
  };
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!quickDone() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(quickDone());

  auto stopped = std::chrono::steady_clock::now();
  m.Stop();
  ASSERT_TRUE(test::waitIdle(m, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
  EXPECT_EQ(test::statuses(m), (std::vector<std::string>{"stopped", "pending"}));
  EXPECT_EQ(test::logCodes(m).back(), "job_stopped");

  // Whatever was found is the site's own address; every listing whose site was asked is written
  // back, those still waiting for their answer without an address.
  const auto want = expectedEmails(world);
  const auto got = emailsByKey(m.Snapshot());
  const std::set<size_t> written = changedSince(m, versionAfterAdds);
  for (size_t i = 0; i < world.listings().size(); ++i) {
    const auto& w = world.listings()[i];
    SCOPED_TRACE(w.listing.key);
    const std::string& email = got.at(w.listing.key);
    EXPECT_TRUE(email.empty() || email == want.at(w.listing.key)) << email;
    if (world.asked(i)) {
      EXPECT_EQ(written.count(i), 1u);
      if (w.kind == SiteKind::slow) {
        EXPECT_EQ(email, "");  // its answer never came
      }
    }
  }
}

// A directory whose detail pages are counted: one at a time, in order, until it blocks.
class DetailPages : public FakeSource, public DetailFetcher {
 public:
  using FakeSource::FakeSource;
  Status FetchDetail(Context& ctx, Client&, Business& b) override {
    if (++busy > 1) overlapped = true;
    asked.push_back(b.key);
    (void)ctx.sleepFor(20ms);  // a detail page takes a while, so overlapping calls would show
    Status out;
    if (auto it = answers.find(b.key); it != answers.end()) {
      const auto& [email, website] = it->second;
      if (email == "blocked") {
        out = Error::blocked("anti-bot page: datadome", b.url);
      } else {
        b.email = email;
        if (!website.empty()) b.website = website;
      }
    }
    --busy;
    return out;
  }
  std::map<std::string, std::pair<std::string, std::string>> answers;  // key -> e-mail, web site
  std::vector<std::string> asked;
  std::atomic<int> busy{0};
  std::atomic<bool> overlapped{false};
};

TEST(WebsiteEmailPass, DetailPagesStayOneAfterAnotherAndABlockEndsThem) {
  SiteWorld world({.quick = 8, .answer = 100ms, .seed = 5}, "xx_d");
  std::vector<Business> offer;
  for (const auto& w : world.listings()) offer.push_back(w.listing);
  // The second listing's site is known only from its detail page.
  const std::string secondSite = offer[1].website;
  offer[1].website.clear();
  DetailPages src("xx_d", "de", [&](Context&, Client&, const Query&, Emitter& out) -> Status {
    for (const auto& b : offer) out.Add(b);
    return {};
  });
  src.answers = {
      {"xx_d:0", {"detail@firma.test", ""}}, {"xx_d:1", {"", secondSite}}, {"xx_d:3", {"blocked", ""}}};
  TempDir tmp;
  Manager m(tmp.path(), siteOptions(&src, 10ms));
  JobRequest r = siteRequest("xx_d", {"firms"});
  r.detailEmail = true;
  ASSERT_FALSE(m.Start(Dictionary(), r));
  ASSERT_TRUE(test::waitIdle(m, 60s));

  EXPECT_EQ(src.asked, (std::vector<std::string>{"xx_d:0", "xx_d:1", "xx_d:2", "xx_d:3"}));
  EXPECT_FALSE(src.overlapped);
  auto codes = test::logCodes(m);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "blocked_detail"), 1);
  EXPECT_EQ(test::statuses(m), std::vector<std::string>{"done"});

  auto want = expectedEmails(world);
  want["xx_d:0"] = "detail@firma.test";  // found on the detail page: its site is not looked up
  EXPECT_EQ(emailsByKey(m.Snapshot()), want);
  EXPECT_FALSE(world.asked(0));
}

}  // namespace
}  // namespace vnl
