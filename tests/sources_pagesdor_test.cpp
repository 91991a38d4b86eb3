// The Benelux directories: the attribute reader against a written-out page, the hit count, and
// searches against a local fake of the site that redirects to its listing address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/business.h"
#include "fetch/client.h"
#include "fetch/context.h"
#include "fetch/url.h"
#include "sources/pagesdor.h"
#include "support/collector.h"
#include "support/fake_site.h"
#include "support/growth.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using test::FakeSite;
using test::SeenRequest;

// This is the default base for the parse tests, and listing URLs in the expected records are built
// on it.
const std::string kBase = "https://www.goudengids.test";

// The last field is the search form path that Search requests first.
PagesDorSite belgium(const std::string& base = kBase) {
  return {"be_pagesdor", "BE", "fr", "Pages d'Or / Gouden Gids", base, "/bedrijven/"};
}

// The fixture page holds two listings: one whose attribute JSON decodes in full, and one whose
// JSON is broken.
TEST(PagesDorParse, EveryFieldFromAttributesAndMarkup) {
  auto got = PagesDor(belgium()).parse(
      test::readFile(std::string(VNL_FIXTURES_DIR) + "/be_pagesdor/result_page.html"));
  ASSERT_EQ(got.size(), 2u);

  Business a;
  a.key = "be_pagesdor:L1001";
  a.source = "be_pagesdor";
  a.country = "BE";
  a.name = "Bakkerij Peeters & Zonen";
  a.street = "Veldstraat 12";
  a.zip = "9000";
  a.city = "Gent";
  a.phone = "09 123 45 67";
  a.email = "info@bakkerij-peeters.be";
  a.website = "https://www.bakkerij-peeters.be/?id=7";
  a.rating = 4.6;
  a.reviews = 38;
  a.lat = 51.0543;
  a.lon = 3.7174;  // written with single quotes
  a.url = kBase + "/Bakkerij-Peeters/L1001/";
  EXPECT_EQ(businessJSON(got[0]), businessJSON(a));

  // Attribute JSON that does not decode: the name from the map title, no phone and no URL; a
  // member of the wrong type is passed over and the others are read.
  Business b;
  b.key = "be_pagesdor:L1002";
  b.source = "be_pagesdor";
  b.country = "BE";
  b.name = "Bakkerij Jansen";
  b.website = "http://jansen.example/";
  b.reviews = 12;
  EXPECT_EQ(businessJSON(got[1]), businessJSON(b));
}

// The hit count is the first number before a hit word, read in Dutch, French or English. Dots,
// spaces and a line break inside the number are dropped. A later note is ignored, so the fourth
// case gives 3 rather than 9, and a page without a note gives 0.
TEST(PagesDorParse, TotalFromTheHitNote) {
  struct Case {
    std::string page;
    int64_t want;
  } cases[] = {
      {"<h1>1.234 r\xc3\xa9sultats</h1>", 1234},
      {"<h1>57 bedrijven</h1>", 57},
      {"<p>12 345\nresultaten</p>", 12345},
      {"<p>3 results</p><p>9 results</p>", 3},
      {"<p>no hits</p>", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(pagesDorTotal(c.page), c.want);
  }
}

// Each case repeats a unit that opens a construct and never closes it, such as a quote, a class, a
// postcode or a marker. expectLinear grows the page and checks that parsing and counting the hits
// take time proportional to its size, with no rescanning.
TEST(PagesDorParse, HostilePagesAreReadInLinearTime) {
  PagesDor be(belgium());
  const std::string item = R"(<li id="L1" class="result-item" data-js-map-title="X">)";
  struct Case {
    const char* name;
    std::string prefix, unit;
  } cases[] = {
      {"listing start without its class", "", R"(<li id="L1" )"},
      {"attribute without its closing quote", item, R"(data-small-result=")"},
      {"street", item, R"(data-yext="street">x )"},
      {"postcode without the town", item, R"(data-yext="postal-code">x</span> )"},
      {"web link without its marker", item, R"(<a href="https://x.be/ )"},
      {"e-mail", item, R"(href="mailto:x )"},
      {"hit note digits", "", "1 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::expectLinear([&](size_t size) { return test::repeatedPage(c.prefix, c.unit, "", size); },
                       [&](std::string_view page) {
                         be.parse(page);
                         pagesDorTotal(page);
                       });
  }
}

// A result page of listings first..first+count-1 and the hit note.
std::string resultPage(int first, int count, int total) {
  // These listings carry only the map title attribute and no link, so each one gets a name but no
  // URL.
  std::string out = "<h1>" + std::to_string(total) + " resultaten</h1>";
  for (int n = first; n < first + count; ++n) {
    out += R"(<li id="L)" + std::to_string(n) + R"(" class="result-item" data-js-map-title="Bakkerij )" +
           std::to_string(n) + R"("></li>)";
  }
  return out;
}

using test::Collector;

// Progress entries are (done, total) pairs. For "until the total", pages 1 and 2 give 40, which
// matches the total, so page 3 is never requested. When the site gives no total, a final entry
// reports the count as the total. A maximum cuts the run off and sends no final entry. With a
// maximum of 5, nothing is reported and page 2 is never fetched.
TEST(PagesDorSearch, FormQueryRedirectAndPaging) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> pages;  // first listing and count of pages 1, 2, ...; others 404
    int total;
    int64_t max;
    std::vector<std::string> wantPaths;  // after the search form
    size_t wantHanded;
    std::vector<std::pair<int64_t, int64_t>> wantProgress;
  } cases[] = {
      {"until the total",
       {{1, 20}, {21, 20}, {41, 20}},
       40,
       0,
       {"/gent/bakker/2/"},
       40,
       {{20, 40}, {40, 40}, {40, 40}}},
      {"until a page without new listings",
       {{1, 20}, {1, 20}},
       0,
       0,
       {"/gent/bakker/2/"},
       20,
       {{20, 0}, {20, 0}, {20, 20}}},
      {"until a 404", {{1, 20}}, 0, 0, {"/gent/bakker/2/"}, 20, {{20, 0}, {20, 20}}},
      {"maximum 20 reached at the end of page 1: page 2 ends it at its first new listing",
       {{1, 20}, {21, 20}},
       0,
       20,
       {"/gent/bakker/2/"},
       20,
       {{20, 0}}},
      {"maximum 5", {{1, 20}, {21, 20}}, 0, 5, {}, 5, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSite site;
    PagesDor source(belgium(site.url()));
    std::string query;
    site.on("GET", "/bedrijven/", [&](const SeenRequest& r, httplib::Response& res) {
      query = r.query;
      res.status = 302;
      // The redirect target ends in a double slash, yet page 2 must still be requested as
      // "/gent/bakker/2/", so trailing slashes are dropped before the page number is added.
      res.set_header("Location", "/gent/bakker//");
    });
    site.otherwise([&](const SeenRequest& r, httplib::Response& res) {
      size_t page = 1;
      // stoul reads the digits after "/gent/bakker/" and stops at the trailing slash.
      if (r.path != "/gent/bakker//") page = std::stoul(r.path.substr(std::string("/gent/bakker/").size()));
      if (page > c.pages.size()) {
        res.status = 404;
        return;
      }
      res.set_content(resultPage(c.pages[page - 1].first, c.pages[page - 1].second, c.total), "text/html");
    });
    Context ctx;
    auto client = NewClient(std::chrono::milliseconds(1));
    Collector out;
    // A false Status means success. The location is trimmed to "Gent" in the query, but each
    // handed business keeps " Gent " as given.
    EXPECT_FALSE(source.Search(ctx, *client, {"bakker", " Gent ", c.max}, out));
    EXPECT_EQ(query, "what=bakker&where=Gent");
    std::vector<std::string> paths;
    for (const auto& r : site.requests()) {
      // The form and page 1 are left out, so only the requests for later pages are compared.
      if (r.path != "/bedrijven/" && r.path != "/gent/bakker//") paths.push_back(r.path);
    }
    EXPECT_EQ(paths, c.wantPaths);
    EXPECT_EQ(out.added.size(), c.wantHanded);
    EXPECT_EQ(out.progress, c.wantProgress);
    for (const auto& b : out.added) {
      EXPECT_EQ(b.keyword, "bakker");
      EXPECT_EQ(b.location, " Gent ");
    }
  }
}

TEST(PagesDorSearch, NotFoundStopAndBlock) {
  FakeSite site;
  PagesDor source(belgium(site.url()));
  Context ctx;
  auto client = NewClient(std::chrono::milliseconds(1));

  // When the form itself answers 404, Search returns no error, hands no listings and reports a
  // single progress entry of (0, 0).
  site.on("GET", "/bedrijven/", test::answer(404, resultPage(1, 20, 20)));
  Collector none;
  EXPECT_FALSE(source.Search(ctx, *client, {"bakker", "", 0}, none));
  EXPECT_TRUE(none.added.empty());
  EXPECT_EQ(none.progress, (std::vector<std::pair<int64_t, int64_t>>{{0, 0}}));

  site.on("GET", "/bedrijven/", test::answer(200, resultPage(1, 20, 0)));
  // With a collector built with 2, Search returns without error after handing exactly two listings
  // and reports no progress.
  Collector stopping(2);
  EXPECT_FALSE(source.Search(ctx, *client, {"bakker", "", 0}, stopping));
  EXPECT_EQ(stopping.added.size(), 2u);
  EXPECT_TRUE(stopping.progress.empty());

  // A 403 on the form comes back as an error that reports itself as blocked.
  site.on("GET", "/bedrijven/", test::answer(403, ""));
  Collector blocked;
  Status err = source.Search(ctx, *client, {"bakker", "", 0}, blocked);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->isBlocked());
}

}  // namespace
}  // namespace vnl
