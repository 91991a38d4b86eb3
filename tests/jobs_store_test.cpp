// The result store: de-duplication, the change feed, the log, clearing, saving and loading.
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <fstream>

#include "support/growth.h"
#include "support/job_helpers.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using test::FakeSource;
using test::listing;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Runs one job of one search on a fresh source that offers the given listings.
void runOffering(Manager& m, FakeSource& src, std::vector<Business> offer, bool dedupeByPhone = false) {
  src.setSearch([offer](Context&, Client&, const Query&, Emitter& out) -> Status {
    for (const auto& b : offer) {
      if (!out.Add(b)) break;
    }
    return {};
  });
  JobRequest r;
  r.sources = {src.ID()};
  r.keywords = {"k"};
  r.dedupeByPhone = dedupeByPhone;
  ASSERT_FALSE(m.Start(Dictionary(), r));
  ASSERT_TRUE(test::waitIdle(m));
}

TEST(Store, DuplicatesByKeyAndByPhone) {
  struct Case {
    const char* name;
    std::string first, second;
    bool dedupe;
    size_t stored;
  } cases[] = {
      {"same digits, other spelling", "+49 (30) 123-45", "4930 12345", true, 1},
      {"same digits, dedupe off", "+49 (30) 123-45", "4930 12345", false, 2},
      {"international versus national form", "+49 30 12345", "030 12345", true, 2},
      {"empty phones", "", "", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    FakeSource src("xx_a", "en");
    Manager m(tmp.path(), test::fakeOptions({{"xx_a", &src}}));
    runOffering(m, src,
                {listing("xx_a", 1, c.first), listing("xx_a", 1, "999"), listing("xx_a", 2, c.second)},
                c.dedupe);
    auto s = test::state(m);
    EXPECT_EQ(s["total"], c.stored);
    // The search's count leaves out what the store dropped.
    auto done = s["logs"][s["logs"].size() - 2];
    EXPECT_EQ(done["code"], "search_done");
    EXPECT_EQ(done["p"]["n"], c.stored);
  }
}

TEST(Store, FeedSendsOnlyWhatChangedSinceAVersion) {
  TempDir tmp;
  writeFile(tmp / "resultats.json",
            "[" + businessJSON(listing("xx_a", 1)) + "," + businessJSON(listing("xx_a", 2)) + "]");
  FakeSource src("xx_a", "en");
  Manager m(tmp.path(), test::fakeOptions({{"xx_a", &src}}));
  EXPECT_EQ(test::state(m, 0)["changed"], nullptr);  // loaded results have rev 0
  EXPECT_EQ(test::state(m, -1)["changed"].size(), 2u);
  EXPECT_EQ(test::state(m, 1000)["changed"].size(), 2u);  // a version from an earlier run

  runOffering(m, src, {listing("xx_a", 3), listing("xx_a", 1), listing("xx_a", 4)});
  auto all = test::state(m);
  EXPECT_EQ(all["total"], 4);
  int64_t v = all["version"];
  EXPECT_EQ(test::state(m, v)["changed"], nullptr);

  // A changed listing comes again, at its own position, with "i" first.
  Business b = m.resultAt(0);
  b.email = "a@b.example";
  m.replaceResult(0, b);
  auto after = test::state(m, v);
  ASSERT_EQ(after["changed"].size(), 1u);
  EXPECT_EQ(after["changed"][0]["i"], 0);
  EXPECT_EQ(after["changed"][0]["email"], "a@b.example");
  EXPECT_EQ(m.State(v).find("\"changed\":[{\"i\":0,\"key\":\"xx_a:1\""), m.State(v).find("\"changed\""));
  // Member order of the reply.
  std::string text = m.State(v);
  std::vector<size_t> at;
  for (const char* k : {"\"version\":", "\"running\":", "\"total\":", "\"epoch\":", "\"changed\":",
                        "\"logs\":", "\"tasks\":"}) {
    at.push_back(text.find(k));
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;
}

TEST(Store, LogKeepsFiveHundredAndSendsTwoHundred) {
  TempDir tmp;
  Manager m(tmp.path(), test::fakeOptions({}));
  for (int i = 0; i < 501; ++i) m.log("error", {{"err", std::to_string(i)}});
  auto s = test::state(m);
  ASSERT_EQ(s["logs"].size(), kLogSend);
  EXPECT_EQ(s["logs"].back()["p"]["err"], "500");
  EXPECT_EQ(s["logs"].front()["p"]["err"], "301");
  m.log("job_done");
  EXPECT_EQ(m.State(-1).find("\"code\":\"job_done\",\"p\""), std::string::npos);  // no "p" without parameters
}

TEST(Store, ClearEmptiesEverythingAndBumpsTheEpoch) {
  TempDir tmp;
  FakeSource src("xx_a", "en");
  Manager m(tmp.path(), test::fakeOptions({{"xx_a", &src}}));
  runOffering(m, src, {listing("xx_a", 1)});
  auto before = test::state(m);
  m.Clear();
  auto s = test::state(m);
  EXPECT_EQ(s["epoch"], before["epoch"].get<int>() + 1);
  EXPECT_EQ(s["total"], 0);
  EXPECT_EQ(s["changed"], nullptr);
  EXPECT_EQ(s["logs"], nullptr);
  EXPECT_EQ(s["tasks"], nullptr);
  m.save();
  EXPECT_EQ(readFile(tmp / "resultats.json"), "null");
  // The same key can be stored again after a clearing.
  runOffering(m, src, {listing("xx_a", 1)});
  EXPECT_EQ(test::state(m)["total"], 1);
}

TEST(Store, SaveReloadAndKeepingABadFileAside) {
  TempDir tmp;
  FakeSource src("xx_a", "en");
  {
    Manager m(tmp.path(), test::fakeOptions({{"xx_a", &src}}));
    Business b = listing("xx_a", 1, "+1 555");
    b.rating = 4.5;
    b.lat = 48.1;
    runOffering(m, src, {b, listing("xx_a", 2)});
  }  // saved by the job's end and again at teardown
  EXPECT_FALSE(std::filesystem::exists(tmp / "resultats.json.tmp"));
  {
    Manager m(tmp.path(), test::fakeOptions({{"xx_a", &src}}));
    auto s = test::state(m);
    ASSERT_EQ(s["total"], 2);
    EXPECT_EQ(s["changed"][0]["rating"], 4.5);
    // Loaded keys and phones still de-duplicate.
    runOffering(m, src, {listing("xx_a", 2), listing("xx_a", 3, "1555")}, true);
    EXPECT_EQ(test::state(m)["total"], 2);
  }

  writeFile(tmp / "resultats.json", "[{\"key\": \"x\"}, ");
  {
    Manager m(tmp.path(), test::fakeOptions({{"xx_a", &src}}));
    EXPECT_EQ(test::state(m)["total"], 0);
    runOffering(m, src, {listing("xx_a", 9)});
  }
  EXPECT_EQ(readFile(tmp / "resultats.json.bad"), "[{\"key\": \"x\"}, ");
  EXPECT_NE(readFile(tmp / "resultats.json").find("xx_a:9"), std::string::npos);
}

// Makes the results file in dir unreadable and, with folderToo, nothing in dir renamable or
// creatable, until restore(). Permissions do not stop root, so as root this thread also takes an
// unprivileged file-system identity meanwhile, which threads started meanwhile keep: the managers
// of these tests run no autosave, and touch the disk while locked on the test's thread only.
class Locked {
 public:
  Locked(const TempDir& dir, bool folderToo) : folder_(dir.path()), file_(dir / "resultats.json") {
    namespace fs = std::filesystem;
    fs::permissions(file_, fs::perms::none);
    // As root the unprivileged identity still has to reach the file.
    fs::permissions(folder_, folderToo ? fs::perms(0555) : fs::perms(0755));
    if (geteuid() == 0) {
      setfsuid(65534);
      unprivileged_ = true;
    }
    effective_ = !std::ifstream(file_);
    if (folderToo) effective_ = effective_ && !std::ofstream(folder_ / "probe");
  }
  ~Locked() { restore(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // False when this system still lets the test read the file or change the folder.
  bool effective() const { return effective_; }

  void restore() {
    if (unprivileged_) setfsuid(0);
    unprivileged_ = false;
    std::error_code ec;
    std::filesystem::permissions(file_, std::filesystem::perms(0644), ec);
    std::filesystem::permissions(folder_, std::filesystem::perms(0700), ec);
    std::filesystem::remove(folder_ / "probe", ec);
  }

 private:
  std::filesystem::path folder_, file_;
  bool unprivileged_ = false;
  bool effective_ = false;
};

ManagerOptions withoutAutosave(ManagerOptions o) {
  o.autosavePeriod = std::chrono::hours(1);
  return o;
}

std::string twoListings() {
  return "[" + businessJSON(listing("xx_a", 1, "+1 555")) + "," + businessJSON(listing("xx_a", 2)) + "]";
}

TEST(Store, FileUnreadableAtStartIsLoadedWhenItCanBeRead) {
  TempDir tmp;
  const std::string original = twoListings();
  writeFile(tmp / "resultats.json", original);
  FakeSource src("xx_a", "en");
  Locked locked(tmp, false);
  if (!locked.effective()) GTEST_SKIP() << "cannot make a file unreadable here";
  Manager m(tmp.path(), withoutAutosave(test::fakeOptions({{"xx_a", &src}})));
  auto before = test::state(m);  // the page's first poll sees an empty store
  EXPECT_EQ(before["total"], 0);

  locked.restore();
  m.save();
  // The page asks only for what changed since its last poll, and still receives every listing.
  auto s = test::state(m, before["version"]);
  EXPECT_EQ(s["total"], 2);
  ASSERT_EQ(s["changed"].size(), 2u);
  EXPECT_EQ(s["changed"][0]["key"], "xx_a:1");
  EXPECT_EQ(s["changed"][1]["i"], 1);
  EXPECT_EQ(readFile(tmp / "resultats.json"), original);
  EXPECT_FALSE(std::filesystem::exists(tmp / "resultats.json.unread"));

  // Loaded as at start: keys and phones de-duplicate, new listings follow.
  runOffering(m, src, {listing("xx_a", 2), listing("xx_a", 3, "1555"), listing("xx_a", 4)}, true);
  EXPECT_EQ(test::state(m)["total"], 3);
  m.save();  // returns once the job's own final save, if still under way, is done
  std::string saved = readFile(tmp / "resultats.json");
  EXPECT_NE(saved.find("xx_a:1"), std::string::npos);
  EXPECT_NE(saved.find("xx_a:4"), std::string::npos);
}

// Read once it can be: its listings that read load, and the file as it was is kept aside first.
TEST(Store, FileUnreadableAtStartThatReadsInPartIsKeptAsideWhenItIsRead) {
  TempDir tmp;
  const Business first = listing("xx_a", 1);
  const std::string original = "[" + businessJSON(first) + R"(,{"key": "xx_a:2", "reviews": "5"}])";
  writeFile(tmp / "resultats.json", original);
  Locked locked(tmp, false);
  if (!locked.effective()) GTEST_SKIP() << "cannot make a file unreadable here";
  Manager m(tmp.path(), withoutAutosave(test::fakeOptions({})));
  auto before = test::state(m);
  EXPECT_EQ(before["total"], 0);

  locked.restore();
  m.save();
  auto s = test::state(m, before["version"]);
  EXPECT_EQ(s["total"], 1);
  ASSERT_EQ(s["changed"].size(), 1u);
  EXPECT_EQ(s["changed"][0]["key"], "xx_a:1");
  ASSERT_EQ(s["logs"].size(), 1u);
  EXPECT_EQ(s["logs"][0]["code"], "load_error");
  EXPECT_EQ(s["logs"][0]["p"]["n"], 1);
  EXPECT_EQ(readFile(tmp / "resultats.json.bad"), original);
  EXPECT_EQ(readFile(tmp / "resultats.json"), "[" + businessJSON(first) + "]");
}

// A results file that was not loaded is kept aside under a name of its own before new results are
// written, never over an earlier kept-aside file.
TEST(Store, FileNotLoadedIsKeptAsideBeforeTheFirstWrite) {
  struct Case {
    const char* name;
    std::string contents;
    bool unreadableAtStart;
    std::vector<std::string> earlier;  // kept aside by earlier runs
    std::string keptAs;
  } cases[] = {
      {"does not parse at start, earlier bad files are kept",
       "[{\"key\":",
       false,
       {"resultats.json.bad", "resultats.json.bad-2"},
       "resultats.json.bad-3"},
      {"unreadable at start, listings stored meanwhile", twoListings(), true, {}, "resultats.json.unread"},
      {"an earlier unread file is kept",
       twoListings(),
       true,
       {"resultats.json.unread"},
       "resultats.json.unread-2"},
      {"readable later but does not parse", "[{\"key\":", true, {}, "resultats.json.bad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    writeFile(tmp / "resultats.json", c.contents);
    for (const auto& e : c.earlier) writeFile(tmp / e, "earlier " + e);
    FakeSource src("xx_a", "en");
    ManagerOptions o = withoutAutosave(test::fakeOptions({{"xx_a", &src}}));
    std::optional<Manager> m;
    if (c.unreadableAtStart) {
      Locked locked(tmp, false);
      if (!locked.effective()) GTEST_SKIP() << "cannot make a file unreadable here";
      m.emplace(tmp.path(), o);
    } else {
      m.emplace(tmp.path(), o);
    }
    EXPECT_EQ(test::state(*m)["total"], 0);
    runOffering(*m, src, {listing("xx_a", 9)});
    m->save();  // or the job's own final save, if that came first
    EXPECT_EQ(readFile(tmp / c.keptAs), c.contents);
    for (const auto& e : c.earlier) EXPECT_EQ(readFile(tmp / e), "earlier " + e);
    auto saved = nlohmann::json::parse(readFile(tmp / "resultats.json"));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["key"], "xx_a:9");
    EXPECT_EQ(test::state(*m)["total"], 1);  // nothing merged
  }
}

TEST(Store, FileThatCannotBeKeptAsideIsNotReplaced) {
  TempDir tmp;
  const std::string original = twoListings();
  writeFile(tmp / "resultats.json", original);
  std::vector<std::string> logged;
  ManagerOptions o = withoutAutosave(test::fakeOptions({}));
  o.programLog = [&logged](std::string_view line) { logged.emplace_back(line); };
  {
    Locked locked(tmp, true);
    if (!locked.effective()) GTEST_SKIP() << "cannot lock a file and its folder here";
    Manager m(tmp.path(), o);
    m.Clear();  // a change: the store is no longer the one the file would give
    for (int i = 0; i < 3; ++i) m.save();
    locked.restore();
    EXPECT_EQ(readFile(tmp / "resultats.json"), original);
    EXPECT_FALSE(std::filesystem::exists(tmp / "resultats.json.tmp"));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("resultats.json.unread"), std::string::npos) << logged[0];

    // Once the file can be moved, the change that was held back is saved.
    m.save();
    EXPECT_EQ(readFile(tmp / "resultats.json.unread"), original);
    EXPECT_EQ(readFile(tmp / "resultats.json"), "null");
  }
  EXPECT_EQ(logged.size(), 1u);
}

// Listing n with texts that need every kind of escape, in several scripts; now and then a very
// long one, so that a file of them spans many read windows and a listing may outgrow one.
Business escapedListing(int n) {
  Business b = listing("xx_a", n, "+30 210 " + std::to_string(1000000 + n));
  b.name = "Ταβέρνα \"Ο Νίκος\" <&> \\ " + std::to_string(n);
  b.street = "Brīvības iela " + std::to_string(n) + "\nsecond line\t\x01\xe2\x80\xa8";
  b.city = "Rīga";
  b.rating = n % 50 / 10.0;
  b.reviews = n;
  b.lat = 56.9 + n * 1e-6;
  b.lon = -24.1;
  if (n % 1000 == 7) b.category = std::string(400000 + n, 'x') + "Ω\"";
  return b;
}

std::string fileOf(int count) {
  std::string out = "[";
  for (int n = 0; n < count; ++n) out += (n > 0 ? "," : "") + businessJSON(escapedListing(n));
  return out + "]";
}

TEST(Store, OwnFileLoadsAcrossReadWindowsAndIsSavedBackByteForByte) {
  TempDir tmp;
  const std::string original = fileOf(3000);
  ASSERT_GT(original.size(), 2u << 20);  // beyond the first read windows
  writeFile(tmp / "resultats.json", original);
  Manager m(tmp.path(), withoutAutosave(test::fakeOptions({})));
  auto s = test::state(m);
  ASSERT_EQ(s["total"], 3000);
  for (int n : {0, 7, 1007, 2999}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(s["changed"][n], nlohmann::json::parse("{\"i\":" + std::to_string(n) + "," +
                                                     businessJSON(escapedListing(n)).substr(1)));
    EXPECT_EQ(m.resultAt(static_cast<size_t>(n)), escapedListing(n));
  }
  StateReply reply = m.stateReply(-1);
  EXPECT_EQ(reply.size(), reply.text().size());
  m.replaceResult(5, m.resultAt(5));  // a change with the same contents
  m.save();
  EXPECT_EQ(readFile(tmp / "resultats.json"), original);

  // Loaded keys and phones de-duplicate like stored ones.
  FakeSource src("xx_a", "en");
  Manager again(tmp.path(), test::fakeOptions({{"xx_a", &src}}));
  Business samePhone = listing("xx_a", 5000, "+30210 1000017");
  runOffering(again, src, {escapedListing(12), samePhone, listing("xx_a", 5001)}, true);
  EXPECT_EQ(test::state(again)["total"], 3001);
}

TEST(Store, FileInAnotherFormIsReadAndSavedInTheProgramsOwn) {
  TempDir tmp;
  writeFile(tmp / "resultats.json", R"( [ {"name": "Caf\u00e9 <b>", "key": "xx_a:1", "extra": [1, {"x": 2}],
      "rating": 4.50, "phone": "+1 555"} ,
    {"key": "xx_a:2", "reviews": 7} ] )");
  Manager m(tmp.path(), withoutAutosave(test::fakeOptions({})));
  Business first = listing("xx_a", 1, "+1 555");
  first.source = first.country = "";
  first.name = "Café <b>";
  first.rating = 4.5;
  Business second;
  second.key = "xx_a:2";
  second.reviews = 7;
  EXPECT_EQ(m.Snapshot(), (std::vector<Business>{first, second}));
  m.replaceResult(0, m.resultAt(0));
  m.save();
  EXPECT_EQ(readFile(tmp / "resultats.json"), "[" + businessJSON(first) + "," + businessJSON(second) + "]");
}

// A file that is not one whole JSON array loads nothing, however many listings in it would read:
// it is kept aside whole and the store starts empty, with nothing left out to report.
TEST(Store, FileThatIsNotOneWholeArrayIsKeptAsideWhole) {
  const std::string own = fileOf(3000);
  const std::string good = businessJSON(listing("xx_a", 1));
  struct Case {
    const char* what;
    std::string contents;
  } cases[] = {
      {"cut inside a listing after the first window", own.substr(0, (size_t{3} << 20) / 2 + 11)},
      {"cut before the closing bracket", own.substr(0, own.size() - 1)},
      {"something after the list", own + "x"},
      {"null and more", "null null"},
      {"a listing cut inside a character", "[" + businessJSON(escapedListing(1)).substr(0, 40) + "\xce"},
      {"written by hand, cut after a listing that does not read", "[" + good + R"(, {"reviews": "5"}, )"},
      {"written by hand, cut inside a listing that does not read", "[" + good + R"(, {"reviews": "5)"},
      {"written by hand, a second list after the first", "[" + good + "] [" + good + "]"},
      {"one listing, not in a list", good},
      {"a text", R"("xx_a:1")"},
      {"a number", "5"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    writeFile(tmp / "resultats.json", c.contents);
    std::vector<std::string> logged;
    ManagerOptions o = withoutAutosave(test::fakeOptions({}));
    o.programLog = [&logged](std::string_view line) { logged.emplace_back(line); };
    Manager m(tmp.path(), o);
    auto s = test::state(m);
    EXPECT_EQ(s["total"], 0);
    EXPECT_TRUE(s["logs"].is_null()) << s["logs"];
    EXPECT_TRUE(logged.empty());
    EXPECT_EQ(readFile(tmp / "resultats.json.bad"), c.contents);
  }
}

// A hand-edited file: every listing that reads loads, the others are left out and counted, and the
// file as it was is kept aside whole, next to an earlier kept-aside file and never written over.
TEST(Store, ListingsThatDoNotReadAreLeftOutAndTheFileIsKeptAsideWhole) {
  TempDir tmp;
  const Business first = listing("xx_a", 1, "+1 555");
  const Business second = listing("xx_a", 2);
  const std::string original = "[\n  " + businessJSON(first) + R"(,
  {"key": "xx_a:7", "name": "Typed by hand", "reviews": "5"},
  )" + businessJSON(second) + "\n]\n";
  writeFile(tmp / "resultats.json", original);
  writeFile(tmp / "resultats.json.bad", "from an earlier run");
  std::vector<std::string> logged;
  FakeSource src("xx_a", "en");
  ManagerOptions o = withoutAutosave(test::fakeOptions({{"xx_a", &src}}));
  o.programLog = [&logged](std::string_view line) { logged.emplace_back(line); };
  {
    Manager m(tmp.path(), o);
    EXPECT_EQ(m.Snapshot(), (std::vector<Business>{first, second}));
    EXPECT_EQ(readFile(tmp / "resultats.json.bad-2"), original);
    EXPECT_EQ(readFile(tmp / "resultats.json.bad"), "from an earlier run");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("1 listing does not read"), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("resultats.json.bad-2"), std::string::npos) << logged[0];

    // The page learns it from the feed, as an error line with the count and the kept-aside name.
    auto s = test::state(m);
    EXPECT_EQ(s["total"], 2);
    ASSERT_EQ(s["logs"].size(), 1u);
    EXPECT_EQ(s["logs"][0]["code"], "load_error");
    EXPECT_EQ(s["logs"][0]["p"], (nlohmann::json{{"n", 1}, {"file", "resultats.json.bad-2"}}));

    // The listings that were read are saved without waiting for a change; later saves leave the
    // kept-aside files alone. Loaded keys and phones de-duplicate like stored ones.
    m.save();
    EXPECT_EQ(readFile(tmp / "resultats.json"), "[" + businessJSON(first) + "," + businessJSON(second) + "]");
    runOffering(m, src, {listing("xx_a", 2), listing("xx_a", 3, "1555"), listing("xx_a", 4)}, true);
    m.save();
    EXPECT_EQ(m.Snapshot().size(), 3u);
  }
  EXPECT_EQ(readFile(tmp / "resultats.json.bad-2"), original);
  EXPECT_EQ(readFile(tmp / "resultats.json.bad"), "from an earlier run");
  EXPECT_FALSE(std::filesystem::exists(tmp / "resultats.json.bad-3"));

  // The next start finds a file that reads whole.
  Manager again(tmp.path(), o);
  auto s = test::state(again);
  EXPECT_EQ(s["total"], 3);
  EXPECT_TRUE(s["logs"].is_null()) << s["logs"];
  EXPECT_EQ(logged.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(tmp / "resultats.json.bad-3"));
}

// Each kind of element that cannot be a listing costs that element only, wherever it stands.
TEST(Store, EachKindOfElementThatIsNotAListingIsLeftOutAlone) {
  const Business first = listing("xx_a", 1, "+1 555");
  const Business second = listing("xx_a", 2);
  struct Case {
    const char* what;
    std::string element;
  } cases[] = {
      {"a text for a number", R"({"key": "xx_a:9", "reviews": "5"})"},
      {"a number for a text", R"({"key": "xx_a:9", "name": 5})"},
      {"a boolean for a number", R"({"key": "xx_a:9", "rating": true})"},
      {"a boolean for a text", R"({"key": "xx_a:9", "phone": false})"},
      {"an object for a text", R"({"key": "xx_a:9", "city": {"name": "Berlin", "more": [1, {"x": []}]}})"},
      {"a list for a number", R"({"lat": [48.1, [2]], "key": "xx_a:9"})"},
      {"a wrong type after an unknown nested member", R"({"extra": {"a": [1]}, "key": 9})"},
      {"a number instead of a listing", "5"},
      {"a text instead of a listing", R"("xx_a:9")"},
      {"a list instead of a listing", R"([{"key": "xx_a:9"}, [], 1])"},
      {"an empty list instead of a listing", "[]"},
      {"null instead of a listing", "null"},
      {"a boolean instead of a listing", "true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    // At the start, between two listings that read, and at the end.
    const std::string contents = "[" + c.element + "," + businessJSON(first) + ", " + c.element + ", " +
                                 businessJSON(second) + "," + c.element + "]";
    writeFile(tmp / "resultats.json", contents);
    Manager m(tmp.path(), withoutAutosave(test::fakeOptions({})));
    EXPECT_EQ(m.Snapshot(), (std::vector<Business>{first, second}));
    auto s = test::state(m);
    ASSERT_EQ(s["logs"].size(), 1u);
    EXPECT_EQ(s["logs"][0]["code"], "load_error");
    EXPECT_EQ(s["logs"][0]["p"]["n"], 3);
    EXPECT_EQ(readFile(tmp / "resultats.json.bad"), contents);
  }
}

TEST(Store, LoadingGrowsLinearlyWithAListingLargerThanTheReadWindow) {
  TempDir tmp;
  test::expectLinear(
      [](size_t size) {
        Business b = listing("xx_a", 1);
        b.name = test::repeatedPage("", "Ω<\"\\ x", "", size / 2);
        return "[" + businessJSON(b) + "]";
      },
      [&tmp](std::string_view file) {
        writeFile(tmp / "resultats.json", std::string(file));
        Manager m(tmp.path(), withoutAutosave(test::fakeOptions({})));
        EXPECT_EQ(m.Snapshot().size(), 1u);
      });
}

}  // namespace
}  // namespace vnl
