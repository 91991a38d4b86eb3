// The job runner: planning, task statuses, skipping rules, stop, and the e-mail pass.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/fake_site.h"
#include "support/job_helpers.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using namespace std::chrono_literals;
using test::FakeSource;
using test::listing;
using test::TempDir;

// One planned task as the state reply lists it; the defaulted equality lets EXPECT_EQ compare
// whole vectors of rows, order included.
struct TaskRow {
  std::string source, keyword, loc;
  bool operator==(const TaskRow&) const = default;
};

// Copies source, keyword and place of every entry in the state's "tasks" array, in the order the
// manager planned them.
std::vector<TaskRow> taskRows(const Manager& m) {
  std::vector<TaskRow> out;
  auto s = test::state(m);
  // Each field converts implicitly from JSON to std::string, which throws if the manager wrote
  // something other than a string there.
  for (const auto& t : s["tasks"]) out.push_back({t["source"], t["keyword"], t["loc"]});
  return out;
}

TEST(Runner, Planning) {
  FakeSource de("de_x", "de"), fr("fr_x", "fr");
  // Both English words translate to "Zahnarzt" in German, so with translation on the German source
  // gets one keyword and the French source gets two.
  Dictionary dict = loadDictionary(R"([{"en": "dentist", "de": "Zahnarzt", "fr": "dentiste"},
                                       {"en": "tooth doctor", "de": "Zahnarzt", "fr": "stomatologue"}])",
                                   "/nonexistent/motscles.json");
  // Each case pairs a request with the exact task rows it must plan: keyword outer, place inner,
  // sources in request order.
  struct Case {
    const char* name;
    JobRequest request;
    std::vector<TaskRow> rows;
  } cases[] = {
      {"trim, case-insensitive de-duplication, blank places kept",
       test::request({"de_x"}, {" Dentist ", "dentist", "DENTIST", "  ", "Bäcker", "bäcker", "BÄCKER"},
                     {"Berlin ", " "}),
       {{"Fake de_x", "Dentist", "Berlin"},
        {"Fake de_x", "Dentist", ""},
        {"Fake de_x", "Bäcker", "Berlin"},
        {"Fake de_x", "Bäcker", ""}}},
      {"no places: the whole country; unknown ids ignored",
       test::request({"zz_nope", "fr_x", "de_x"}, {"a"}),
       {{"Fake fr_x", "a", ""}, {"Fake de_x", "a", ""}}},
      {"translation merges per source language",
       test::request({"de_x", "fr_x"}, {"dentist", "tooth doctor"}, {"Paris"}, true),
       {{"Fake de_x", "Zahnarzt", "Paris"},
        {"Fake fr_x", "dentiste", "Paris"},
        {"Fake fr_x", "stomatologue", "Paris"}}},
  };
  // A fresh folder and manager per case, so no case sees the rows of another.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    Manager m(tmp.path(), test::fakeOptions({{"de_x", &de}, {"fr_x", &fr}}));
    // Start returns a Status that is empty on success; a failure carries a message reachable
    // through ->.
    ASSERT_FALSE(m.Start(dict, c.request));
    ASSERT_TRUE(test::waitIdle(m));
    EXPECT_EQ(taskRows(m), c.rows);
  }

  // Nothing to search leaves the previous rows in place.
  TempDir tmp;
  // One successful job first, so the refusals below can be seen to keep its single row.
  Manager m(tmp.path(), test::fakeOptions({{"de_x", &de}}));
  ASSERT_FALSE(m.Start(dict, test::request({"de_x"}, {"a"})));
  ASSERT_TRUE(test::waitIdle(m));
  // Neither request plans anything: the only source is unknown, or every keyword is blank after
  // trimming.
  for (const JobRequest& r : {test::request({"zz_nope"}, {"a"}), test::request({"de_x"}, {" ", ""})}) {
    auto err = m.Start(dict, r);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), "nothing to search");
    EXPECT_EQ(taskRows(m).size(), 1u);
  }
}

TEST(Runner, PlanBeyondTheBoundIsRefusedBeforeItIsMade) {
  FakeSource de("de_x", "de"), fr("fr_x", "fr");
  // 1000 sources, 1000 keywords and 1000 places multiply to a billion searches.
  std::vector<std::string> places(1000, "p"), keywords(1000), ids(1000, "de_x");
  for (size_t i = 0; i < keywords.size(); ++i) keywords[i] = "k" + std::to_string(i);
  // The two place lists differ by one entry; repeated places are each planned, as the accepted
  // case's task count shows.
  std::vector<std::string> bound(kMaxPlannedSearches, "p"), beyond(kMaxPlannedSearches + 1, "p");
  struct Case {
    const char* name;
    JobRequest request;
    bool refused;
  } cases[] = {
      {"one source, one keyword, one place over the bound", test::request({"de_x"}, {"a"}, beyond), true},
      {"exactly the bound", test::request({"de_x"}, {"a"}, bound), false},
      // A billion searches: refused at once, without planning them.
      {"sources x keywords x places", test::request(ids, keywords, places), true},
      // Repeated and blank keywords are not planned, so they do not count.
      {"only what would be planned counts", test::request({"de_x", "fr_x"}, {"a", "A", " a ", ""}, bound),
       true},
      {"...so one source fits", test::request({"de_x"}, {"a", "A", " a ", ""}, bound), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    Manager m(tmp.path(), test::fakeOptions({{"de_x", &de}, {"fr_x", &fr}}));
    // An earlier job leaves one row, which a refused start must keep.
    ASSERT_FALSE(m.Start(Dictionary(), test::request({"de_x"}, {"earlier"})));
    ASSERT_TRUE(test::waitIdle(m));
    auto started = std::chrono::steady_clock::now();
    Status err = m.Start(Dictionary(), c.request);
    // A refusal must come from counting, not from building the plan, so it has to return quickly
    // even for a billion.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    if (c.refused) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->message(), "too many searches (more than 100000)");
      EXPECT_FALSE(m.Running());
      EXPECT_EQ(taskRows(m), (std::vector<TaskRow>{{"Fake de_x", "earlier", ""}}));
    } else {
      EXPECT_FALSE(err);
      // The accepted plan is stopped at once rather than run; its task list must still hold every
      // planned search.
      m.Stop();
      ASSERT_TRUE(test::waitIdle(m));
      EXPECT_EQ(test::state(m)["tasks"].size(), kMaxPlannedSearches);
    }
  }
}

TEST(Runner, FailedStartLeavesTheManagerIdle) {
  FakeSource src("xx_a", "en", [](Context&, Client&, const Query&, Emitter& out) -> Status {
    out.Add(listing("xx_a", 1));
    return {};
  });
  TempDir tmp;
  ManagerOptions options = test::fakeOptions({{"xx_a", &src}});
  // Counts factory calls: the first job's call works, the second throws, the third yields nullptr,
  // later ones work again, so each loop pass below must ask for exactly one client.
  int clients = 0;
  auto working = options.newClient;
  // The original factory is captured by value, so replacing options.newClient does not make the
  // wrapper call itself.
  options.newClient = [&clients, working](std::chrono::nanoseconds d) -> std::unique_ptr<Client> {
    ++clients;
    if (clients == 2) throw std::runtime_error("no handles left");
    if (clients == 3) return nullptr;
    return working(d);
  };
  Manager m(tmp.path(), options);
  ASSERT_FALSE(m.Start(Dictionary(), test::request({"xx_a"}, {"earlier"})));
  ASSERT_TRUE(test::waitIdle(m));
  // A thrown exception's text is appended after the prefix; a null client becomes "no HTTP
  // client".
  for (const char* want : {"cannot start the job: no handles left", "cannot start the job: no HTTP client"}) {
    SCOPED_TRACE(want);
    Status err = m.Start(Dictionary(), test::request({"xx_a"}, {"a", "b"}));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), want);
    EXPECT_FALSE(m.Running());
    EXPECT_FALSE(test::state(m)["running"]);
    EXPECT_EQ(taskRows(m), (std::vector<TaskRow>{{"Fake xx_a", "earlier", ""}}));
  }
  // The manager is as usable as before: clearing works and the next start runs.
  m.Clear();
  EXPECT_EQ(test::state(m)["total"], 0);
  ASSERT_FALSE(m.Start(Dictionary(), test::request({"xx_a"}, {"a"})));
  ASSERT_TRUE(test::waitIdle(m));
  EXPECT_EQ(test::statuses(m), (std::vector<std::string>{"done"}));
}

TEST(Runner, AnExceptionInASearchIsThatSearchsError) {
  // The listing number is the keyword length: "typed" and "other" give number 5, "memory" 6,
  // "fine" 4.
  FakeSource src("xx_a", "en", [](Context&, Client&, const Query& q, Emitter& out) -> Status {
    out.Add(listing("xx_a", static_cast<int>(q.keyword.size())));
    // Reading a JSON string as int throws nlohmann's type error; the result is discarded.
    if (q.keyword == "typed") (void)nlohmann::json::parse(R"({"n":"x"})").at("n").get<int>();
    if (q.keyword == "memory") throw std::bad_alloc();
    // Not derived from std::exception, so no what() text exists to report.
    if (q.keyword == "other") throw 42;
    return {};
  });
  TempDir tmp;
  Manager m(tmp.path(), test::fakeOptions({{"xx_a", &src}}));
  ASSERT_FALSE(m.Start(Dictionary(), test::request({"xx_a"}, {"typed", "memory", "other", "fine"})));
  ASSERT_TRUE(test::waitIdle(m));
  // Each exception is an ordinary failed search: three in a row skip the source.
  EXPECT_EQ(test::statuses(m), (std::vector<std::string>{"error", "error", "error", "skipped"}));
  std::vector<std::string> errors;
  const auto logs = test::state(m)["logs"];
  for (const auto& l : logs) {
    if (l["code"] == "error") errors.push_back(l["p"]["err"]);
  }
  ASSERT_EQ(errors.size(), 3u);
  // rfind at position 0 tests for the prefix; the library's message after it is not checked.
  EXPECT_EQ(errors[0].rfind("internal error: ", 0), 0u) << errors[0];
  EXPECT_EQ(errors[1], "internal error: std::bad_alloc");
  // Anything that is not a std::exception is reported with the bare prefix.
  EXPECT_EQ(errors[2], "internal error");
  EXPECT_EQ(test::logCodes(m).back(), "job_done");
  // What the failed searches stored before they threw is kept, and saved at the job's end (the
  // final save follows the end of "running", so wait for it).
  auto savedCount = [&]() -> long {
    auto saved = parseBusinessArray(test::readFile(tmp.path() / "resultats.json"));
    return saved.ok() ? static_cast<long>(saved->size()) : -1;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (savedCount() != 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(savedCount(), 2);  // "typed" and "other" have the same length, hence the same key

  // A new job starts the failure count afresh: one error between two successes skips nothing.
  ASSERT_FALSE(m.Start(Dictionary(), test::request({"xx_a"}, {"fine", "typed", "fine2"})));
  ASSERT_TRUE(test::waitIdle(m));
  EXPECT_EQ(test::statuses(m), (std::vector<std::string>{"done", "error", "done"}));
}

TEST(Runner, PauseBetweenRequestsHasAFloor) {
  FakeSource src("xx_a", "en");
  // Below 300 ms is raised to 300, negatives and zero included; 1500 stays; INT64_MAX is capped at
  // 86,400,000 ms.
  for (auto [asked, want] :
       {std::pair<int64_t, int64_t>{100, 300}, {0, 300}, {-5, 300}, {1500, 1500}, {INT64_MAX, 86'400'000}}) {
    SCOPED_TRACE(asked);
    TempDir tmp;
    std::chrono::nanoseconds got{};
    // fakeOptions is handed &got so the pause the manager sets up can be read back after the job.
    Manager m(tmp.path(), test::fakeOptions({{"xx_a", &src}}, &got));
    JobRequest r = test::request({"xx_a"}, {"k"});
    r.delayMs = asked;
    ASSERT_FALSE(m.Start(Dictionary(), r));
    ASSERT_TRUE(test::waitIdle(m));
    EXPECT_EQ(got, std::chrono::milliseconds(want));
  }
}

TEST(Runner, BlocksAndRepeatedFailuresSkipOnlyThatSource) {
  int calls = 0;
  FakeSource fr("fr_x", "fr", [](Context&, Client&, const Query&, Emitter&) -> Status {
    // The wrap adds "page 1", yet the log's reason is the unwrapped "HTTP 403".
    return Error::blocked("HTTP 403", "http://x").wrap("page 1");
  });
  FakeSource mc("mc_x", "fr");  // a sibling of the same directory is searched on
  FakeSource bad("bad_x", "en", [&calls](Context&, Client&, const Query& q, Emitter&) -> Status {
    ++calls;
    if (q.keyword == "ok") return {};
    return Error::failed("HTTP 500");
  });
  TempDir tmp;
  Manager m(tmp.path(), test::fakeOptions({{"fr_x", &fr}, {"mc_x", &mc}, {"bad_x", &bad}}));
  ASSERT_FALSE(
      m.Start(Dictionary(), test::request({"fr_x", "mc_x", "bad_x"}, {"a", "b", "ok", "c", "d", "e", "f"})));
  ASSERT_TRUE(test::waitIdle(m));
  // 7 keywords by 3 sources. fr_x blocks once, then its other 6 are skipped; mc_x, same language,
  // runs all 7; bad_x fails a and b, succeeds on ok, fails c, d and e, and that third failure in a
  // row skips f.
  std::vector<std::string> want = {"blocked", "skipped", "skipped", "skipped", "skipped", "skipped",
                                   "skipped", "done",    "done",    "done",    "done",    "done",
                                   "done",    "done",    "error",   "error",   "done",    "error",
                                   "error",   "error",   "skipped"};
  EXPECT_EQ(test::statuses(m), want);
  // Six calls: a, b, ok, c, d, e; the skipped f is never searched.
  EXPECT_EQ(calls, 6);
  auto logs = test::state(m)["logs"];
  EXPECT_EQ(logs[2]["code"], "blocked");
  EXPECT_EQ(logs[2]["p"]["reason"], "HTTP 403");
  EXPECT_EQ(logs[2]["p"]["src"], "Fake fr_x");
  EXPECT_EQ(logs.back()["code"], "job_done");
}

TEST(Runner, StopEndsTheSearchAtOnce) {
  // Atomic because the job thread sets it while the test thread polls it.
  std::atomic<bool> searching{false};
  FakeSource slow("xx_a", "en", [&searching](Context& ctx, Client&, const Query&, Emitter& out) -> Status {
    out.Add(listing("xx_a", 1));
    searching = true;
    // sleepFor returns a non-empty Status once the job is stopped; returning it ends the search
    // instead of waiting 30 s.
    if (Status s = ctx.sleepFor(30s)) return s;
    return {};
  });
  TempDir tmp;
  Manager m(tmp.path(), test::fakeOptions({{"xx_a", &slow}}));
  ASSERT_FALSE(m.Start(Dictionary(), test::request({"xx_a"}, {"a", "b"})));
  while (!searching) std::this_thread::sleep_for(1ms);
  // A second start while one runs is refused without touching the running job.
  auto again = m.Start(Dictionary(), test::request({"xx_a"}, {"x"}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->message(), "already running");
  auto started = std::chrono::steady_clock::now();
  m.Stop();
  ASSERT_TRUE(test::waitIdle(m, 2s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  // The interrupted search is "stopped"; the one never begun stays "pending".
  EXPECT_EQ(test::statuses(m), (std::vector<std::string>{"stopped", "pending"}));
  EXPECT_EQ(test::logCodes(m).back(), "job_stopped");
  EXPECT_EQ(test::state(m)["total"], 1);  // what arrived before the stop stays

  // Clearing is refused while a job runs, accepted after.
  searching = false;
  // This search adds key xx_a:1 again, which the store drops, so a total still at one shows Clear
  // removed nothing.
  ASSERT_FALSE(m.Start(Dictionary(), test::request({"xx_a"}, {"c"})));
  while (!searching) std::this_thread::sleep_for(1ms);
  m.Clear();
  EXPECT_EQ(test::state(m)["total"], 1);
  // Stops the 30 s sleep so the manager can be torn down.
  m.Stop();
  ASSERT_TRUE(test::waitIdle(m));
}

// A directory with detail pages, answering from a map of listing key to e-mail.
class DetailSource : public FakeSource, public DetailFetcher {
 public:
  using FakeSource::FakeSource;
  // Counts every call; when blocked it fails with the listing's URL, otherwise it sets the e-mail
  // only for keys in the map and succeeds either way.
  Status FetchDetail(Context&, Client&, Business& b) override {
    ++detailCalls;
    if (blocked) return Error::blocked("anti-bot page: datadome", b.url);
    if (auto it = emails.find(b.key); it != emails.end()) b.email = it->second;
    return {};
  }
  // Shared across cases, so blocked and detailCalls are reset before each run.
  std::map<std::string, std::string> emails;
  bool blocked = false;
  int detailCalls = 0;
};

TEST(Runner, EmailPassUsesDetailPagesThenWebSites) {
  test::FakeSite site;
  site.on("GET", "/", [](const test::SeenRequest&, httplib::Response& res) {
    res.set_content("<p>Write to info [at] shop [dot] example</p>", "text/html");
  });
  std::vector<Business> offer = {listing("xx_a", 1), listing("xx_a", 2), listing("xx_a", 3)};
  // Listings 1 and 2 point to the fake site; listing 3 already has an e-mail, so neither pass asks
  // about it.
  offer[0].website = offer[1].website = site.url() + "/";
  offer[2].email = "known@x.example";
  DetailSource src("xx_a", "en", [&offer](Context&, Client&, const Query&, Emitter& out) -> Status {
    for (const auto& b : offer) out.Add(b);
    return {};
  });
  src.emails = {{"xx_a:1", "detail@x.example"}};

  struct Case {
    const char* name;
    bool detail, website, blocked;
    std::vector<std::string> emails;
    int detailCalls;
    bool enrichLogged;
  } cases[] = {
      {"both", true, true, false, {"detail@x.example", "info@shop.example", "known@x.example"}, 2, true},
      {"web sites only",
       false,
       true,
       false,
       {"info@shop.example", "info@shop.example", "known@x.example"},
       0,
       true},
      {"neither", false, false, false, {"", "", "known@x.example"}, 0, false},
      {"detail pages blocked", true, false, true, {"", "", "known@x.example"}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    src.blocked = c.blocked;
    src.detailCalls = 0;
    Manager m(tmp.path(), test::fakeOptions({{"xx_a", &src}}));
    JobRequest r = test::request({"xx_a"}, {"k"});
    r.detailEmail = c.detail;
    r.websiteEmail = c.website;
    ASSERT_FALSE(m.Start(Dictionary(), r));
    ASSERT_TRUE(test::waitIdle(m));
    std::vector<std::string> emails;
    for (const auto& b : m.Snapshot()) emails.push_back(b.email);
    EXPECT_EQ(emails, c.emails);
    EXPECT_EQ(src.detailCalls, c.detailCalls);
    auto codes = test::logCodes(m);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "enrich_start"), c.enrichLogged ? 1 : 0);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "blocked_detail"), c.blocked ? 1 : 0);
    EXPECT_EQ(test::statuses(m), std::vector<std::string>{"done"});
    // Looked-up listings come through the feed again; the one that had an e-mail does not.
    auto changed = test::state(m, 7)["changed"];  // 7: the version after the third listing
    // Even when the blocked case finds nothing, both looked-up listings come back through the
    // feed.
    size_t rewritten = c.enrichLogged ? 2 : 0;
    // The reply holds null instead of an empty array when nothing changed.
    EXPECT_EQ(changed.is_null() ? 0 : changed.size(), rewritten);
  }
}

}  // namespace
}  // namespace vnl
