// The Lithuanian directory: the card reader against a written-out page, keys from card paths, the
// street and town split, the first page address, and searches against a local fake of the site
// that follow the arrow link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/business.h"
#include "fetch/client.h"
#include "fetch/context.h"
#include "sources/lt1551.h"
#include "support/collector.h"
#include "support/fake_site.h"
#include "support/growth.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using test::Collector;
using test::FakeSite;
using test::SeenRequest;

// Base address that card paths are resolved against in the parse tests. The search tests pass the
// fake site's address instead.
const std::string kBase = "https://www.1551.test";

// Each call builds a fresh LT1551 with the given base and the display name "1551.test", which
// FirstPageAddress reads back through Name().
LT1551 lithuania(const std::string& base = kBase) { return LT1551({base, {}}, "1551.test"); }

// The fixture holds two cards, and every field of both is checked. Both sides go through
// businessJSON, so a mismatch shows as two JSON texts and not as a bare inequality.
TEST(LT1551Parse, EveryFieldOfAResultPage) {
  auto got =
      lithuania().parse1551(test::readFile(std::string(VNL_FIXTURES_DIR) + "/lt_1551/result_page.html"));
  // An ASSERT, so that a shorter result stops the test before got[0] and got[1] are read.
  ASSERT_EQ(got.size(), 2u);

  // The card's parts ("tm-mcard-sub", "tm-mcard-address") start no card; the coordinates come
  // from the map link's "query" field; the town is the text after the last comma; the phone is
  // the number shown; the e-mail stops at its "?".
  Business a;
  // The key takes the digits after the last hyphen of the card path. Here the path ends
  // "...-sypsena-12345/", so the key is "lt_1551:12345".
  a.key = "lt_1551:12345";
  a.source = "lt_1551";
  a.country = "LT";
  a.name = "Odontologijos klinika \u201e\u0160ypsena\u201c UAB";
  a.category = "Odontologijos klinikos & kabinetai";
  a.street = "Gedimino pr. 1, Senamiestis";
  a.city = "Vilnius";
  a.phone = "+370 5 200 0001";
  a.email = "info@sypsena.lt";
  a.website = "https://sypsena.lt/?a=1&b=2";
  a.lat = 54.6872;
  a.lon = 25.2797;
  // The card URL is the base joined to the path exactly as the card wrote it.
  a.url = kBase + "/imones/odontologijos-klinika-sypsena-12345/";
  EXPECT_EQ(businessJSON(got[0]), businessJSON(a));

  // A path without a number is the key; an address without comma is all street; an escaped "@".
  Business b;
  b.key = "lt_1551:/imones/dantu-gydytojas";
  b.source = "lt_1551";
  b.country = "LT";
  b.name = "Dant\u0173 gydytojas";
  b.street = "Kalvarij\u0173 g. 7";
  b.email = "dantys@example.lt";
  // Negative coordinates keep their sign from the map link's "query" field.
  b.lat = -1.5;
  b.lon = -70.25;
  b.url = kBase + "/imones/dantu-gydytojas";
  EXPECT_EQ(businessJSON(got[1]), businessJSON(b));
}

// Worked cases for the key rule. "a-77x" is not all digits, so the key is the whole path. So is
// "/imones/77/", which has no hyphen before the number. A doubled slash also defeats the rule.
// "a-1-2" takes only the last segment, 2. For the address, a blank town after the last comma
// leaves the trimmed text before it as the street. A comma with nothing before it keeps the whole
// text as the street. Markup inside the address is dropped before the split.
TEST(LT1551Parse, KeysAndAddressSplit) {
  struct Case {
    std::string path, address;
    std::string key, street, city;
  } cases[] = {
      {"/imones/a-b-77/", "Gedimino pr. 1, Vilnius", "lt_1551:77", "Gedimino pr. 1", "Vilnius"},
      {"/imones/a-77", "Gedimino pr. 1, Senamiestis, Vilnius", "lt_1551:77", "Gedimino pr. 1, Senamiestis",
       "Vilnius"},
      {"/imones/a-77x/", "Gedimino pr. 1", "lt_1551:/imones/a-77x/", "Gedimino pr. 1", ""},
      {"/imones/77/", "Vilnius ,  ", "lt_1551:/imones/77/", "Vilnius", ""},
      {"/imones/a-7//", ",Vilnius", "lt_1551:/imones/a-7//", ",Vilnius", ""},
      {"/imones/a-1-2", "<b>Laisv\u0117s al. 3</b>,<br>Kaunas", "lt_1551:2", "Laisv\u0117s al. 3", "Kaunas"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.address);
    // Each case is a one-card page whose map link carries "1%2C2", so the parser always finds
    // coordinates and only the key and address vary.
    auto got = lithuania().parse1551(
        R"(<div class="tm-mcard"><h3 class="tm-mcard-title"><a href=")" + c.path +
        R"(">X</a></h3><div class="tm-mcard-address"><a href="/m?query=1%2C2">)" + c.address + "</a></div>");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].key, c.key);
    EXPECT_EQ(got[0].street, c.street);
    EXPECT_EQ(got[0].city, c.city);
    // The doubled slash of "/imones/a-7//" survives here too: the path is joined to the base
    // unchanged.
    EXPECT_EQ(got[0].url, kBase + c.path);
  }
}

// Each unit opens a construct that is never closed, such as a card without its end or a link
// without its globe. Repeated many times, it makes the parser search on in vain for what would end
// it. test::expectLinear gets a builder of pages of a given size, made from the prefix followed by
// repeated units, and the parse call as the work to measure.
TEST(LT1551Parse, HostilePagesAreReadInLinearTime) {
  const LT1551 source = lithuania();
  // A complete card comes first, so units that matter only inside a card are read by the card
  // parser.
  const std::string card = R"(<div class="tm-mcard"><h3 class="tm-mcard-title"><a href="/a-1">X</a></h3>)";
  struct Case {
    const char* name;
    std::string prefix, unit;
  } cases[] = {
      {"card starts", "", R"(<div class="tm-mcard">)"},
      {"card start without its end", "", R"(<div class="tm-mcard)"},
      {"title link without its end", card, R"(<h3 class="tm-mcard-title"><a href="x">y )"},
      {"sub-title without its end", card, R"(<div class="tm-mcard-sub">x )"},
      {"address without map link", card, R"(<div class="tm-mcard-address"><a href="/m?query=1%2C2" )"},
      {"map links without coordinates", card + R"(<div class="tm-mcard-address">)",
       R"(<a href="/m?query=1">x</a>)"},
      {"phone without its number", card, R"(<a class="tm-mcard-call" href="tel:1"> <i></i> )"},
      {"e-mail", card, R"(href="mailto:x )"},
      {"web links without globe", card, R"(<a href="https://x.lt/" title="x"> )"},
      {"links without arrow", "", R"(<a href="/p"><i class="uk-icon-angle-left"></i></a>)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::expectLinear([&](size_t size) { return test::repeatedPage(c.prefix, c.unit, "", size); },
                       [&](std::string_view page) { source.parse1551(page); });
  }
}

TEST(LT1551Search, FirstPageAddress) {
  // Keyword and place are trimmed, then percent-escaped as UTF-8. Spaces become "+" and "&"
  // becomes "%26". The "city" field comes first and is sent even when empty.
  EXPECT_EQ(lithuania().firstURL(" odontologas ", " \u0160iauliai "),
            kBase + "/paieska/?city=%C5%A0iauliai&keyword=odontologas");
  EXPECT_EQ(lithuania().firstURL("dant\u0173 gydytojas & co", ""),
            kBase + "/paieska/?city=&keyword=dant%C5%B3+gydytojas+%26+co");
  // A base with a trailing slash still gives a single slash before "paieska".
  EXPECT_EQ(lithuania(kBase + "/").firstURL("a", "b"), kBase + "/paieska/?city=b&keyword=a");
  EXPECT_EQ(lithuania().Name(), "1551.test");
}

// A result page with cards first..first+count-1 and, when next is not empty, the arrow to it.
std::string resultPage(int first, int count, const std::string& next) {
  // Card N links to "/imones/firma-N/", so its key is "lt_1551:N". A page that repeats an earlier
  // "first" therefore carries only known cards.
  std::string out = "<html><body>";
  for (int n = first; n < first + count; ++n) {
    out += R"(<div class="tm-mcard"><h3 class="tm-mcard-title"><a href="/imones/firma-)" + std::to_string(n) +
           R"(/">Firma )" + std::to_string(n) + "</a></h3></div>";
  }
  if (!next.empty()) out += R"(<a href=")" + next + R"("><i class="uk-icon-angle-right"></i></a>)";
  return out + "</body></html>";
}

// Progress reports the running count with a total of 0 while paging, then done equal to total at
// the end. In the first case that is 10, 20, 30 and 40 from four pages, then (40,40). A page of
// only known cards still reports its unchanged count and ends the paging. With a maximum of 15,
// page 2 gives 5 of its 10 cards and /p3 is never asked for. With a maximum of 10 reached on page
// 1, /p2 is never asked for.
TEST(LT1551Search, FollowsTheArrow) {
  struct Case {
    const char* name;
    std::vector<std::string> arrows;  // the arrow of page 1, 2, ...; "" for none
    std::vector<int> firsts;          // the first card of page 1, 2, ... (10 cards each)
    int64_t max;
    std::vector<std::string> wantTargets;  // path and query of every request after the first
    size_t wantHanded;
    std::vector<std::pair<int64_t, int64_t>> wantProgress;
  } cases[] = {
      {"relative, rooted and absolute arrows, until a page without one",
       {"paieska/?p=2&amp;x=%C5%A0", "/p3", "{site}/p4?a=b", ""},
       {1, 11, 21, 31},
       0,
       {"/paieska/?p=2&x=%C5%A0", "/p3", "/p4?a=b"},
       40,
       {{10, 0}, {20, 0}, {30, 0}, {40, 0}, {40, 40}}},
      {"until a page of known cards",
       {"/p2", "/p3", "/p4"},
       {1, 11, 1},
       0,
       {"/p2", "/p3"},
       20,
       {{10, 0}, {20, 0}, {20, 0}, {20, 20}}},
      {"until a 404", {"/p2", "/gone"}, {1, 11}, 0, {"/p2", "/gone"}, 20, {{10, 0}, {20, 0}, {20, 20}}},
      {"an arrow that does not parse ends the paging", {"/p%zz"}, {1}, 0, {}, 10, {{10, 0}, {10, 10}}},
      {"maximum at the end of a page: no further page", {"/p2"}, {1, 11}, 10, {}, 10, {{10, 0}, {10, 10}}},
      {"maximum within a page", {"/p2", "/p3"}, {1, 11, 21}, 15, {"/p2"}, 15, {{10, 0}, {15, 0}, {15, 15}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSite site;
    // The handler runs on the fake site's thread. It picks the page by how many requests came
    // before. Requests past the scripted pages, and "/gone", get 404, which ends the paging;
    // Search still reports no error below.
    site.otherwise([&](const SeenRequest& r, httplib::Response& res) {
      // Page n is the n-th request; the first one is the search itself.
      const size_t n = site.requestCount() - 1;
      if (n >= c.firsts.size() || r.path == "/gone") {
        res.status = 404;
        return;
      }
      std::string arrow = c.arrows[n];
      // Swaps the "{site}" marker for the fake site's own address, giving an absolute arrow that
      // points back at it.
      if (arrow.starts_with("{site}")) arrow = site.url() + arrow.substr(6);
      res.set_content(resultPage(c.firsts[n], 10, arrow), "text/html");
    });
    LT1551 source = lithuania(site.url());
    Context ctx;
    auto client = NewClient(std::chrono::milliseconds(1));
    Collector out;
    // An empty Status means the search ended without error. The place " Vilnius " goes out
    // trimmed, but the businesses keep it untrimmed as their location, as checked below.
    EXPECT_FALSE(source.Search(ctx, *client, {"odontologas", " Vilnius ", c.max}, out));
    auto seen = site.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].path, "/paieska/");
    EXPECT_EQ(seen[0].query, "city=Vilnius&keyword=odontologas");
    std::vector<std::string> targets;
    for (size_t i = 1; i < seen.size(); ++i)
      targets.push_back(seen[i].path + (seen[i].query.empty() ? "" : "?" + seen[i].query));
    EXPECT_EQ(targets, c.wantTargets);
    EXPECT_EQ(out.added.size(), c.wantHanded);
    EXPECT_EQ(out.progress, c.wantProgress);
    for (const auto& b : out.added) {
      EXPECT_EQ(b.keyword, "odontologas");
      EXPECT_EQ(b.location, " Vilnius ");
    }
  }
}

// Every page brings one new card and an arrow to "/next", so only the page cap can end this
// search. The cap gives 300 requests and 300 businesses, and the search still returns no error.
TEST(LT1551Search, PagingEndsAfterThreeHundredPages) {
  FakeSite site;
  int served = 0;
  site.otherwise([&](const SeenRequest&, httplib::Response& res) {
    ++served;
    res.set_content(resultPage(served, 1, "/next"), "text/html");
  });
  LT1551 source = lithuania(site.url());
  Context ctx;
  auto client = NewClient(std::chrono::milliseconds(0));
  Collector out;
  EXPECT_FALSE(source.Search(ctx, *client, {"odontologas", "", 0}, out));
  EXPECT_EQ(site.requestCount(), 300u);
  EXPECT_EQ(out.added.size(), 300u);
}

TEST(LT1551Search, StopAndBlock) {
  FakeSite site;
  LT1551 source = lithuania(site.url());
  Context ctx;
  auto client = NewClient(std::chrono::milliseconds(1));

  site.on("GET", "/paieska/", test::answer(200, resultPage(1, 10, "/p2")));
  // The collector is built with 2. The test then expects exactly two businesses kept, no progress
  // and no second-page request. A refused hand-over therefore ends the search at once, still
  // without error.
  Collector stopping(2);
  EXPECT_FALSE(source.Search(ctx, *client, {"odontologas", "", 0}, stopping));
  EXPECT_EQ(stopping.added.size(), 2u);
  EXPECT_TRUE(stopping.progress.empty());
  EXPECT_EQ(site.requestCount(), 1u);
  EXPECT_EQ(site.requests()[0].query, "city=&keyword=odontologas");

  // The same route now answers 403 with an access-denied page. The search must return an error
  // marked as blocked, not an empty result.
  site.on("GET", "/paieska/", test::answer(403, "<title>Access Denied</title>"));
  Collector blocked;
  Status err = source.Search(ctx, *client, {"odontologas", "", 0}, blocked);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->isBlocked());
}

}  // namespace
}  // namespace vnl
