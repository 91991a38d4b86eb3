// The Latvian directory: the block reader against a written-out page, the address line split into
// street, town and "LV-" postcode, the first page address, and searches against a local fake of
// the search-result host that follows the next-page chain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/business.h"
#include "fetch/client.h"
#include "fetch/context.h"
#include "sources/zllv.h"
#include "support/collector.h"
#include "support/fake_site.h"
#include "support/growth.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using test::Collector;
using test::FakeSite;
using test::SeenRequest;

// Tests the Latvian source in two groups. The parse tests feed parseZL a stored fixture, small
// built-up blocks and repeated hostile units. They check the Business fields it yields and that
// its time grows linearly. The search tests point a ZLLV instance at a FakeSite and record what
// Search hands over in a Collector. They check the requests made, the listings handed, the (done,
// total) progress pairs, and the Status returned for stops, limits and blocks. No state is shared
// between tests: each builds its own site, context and client.
TEST(ZLParse, EveryFieldOfAResultPage) {
  auto got = parseZL(test::readFile(std::string(VNL_FIXTURES_DIR) + "/lv_zl/result_page.html"),
                     "https://www.zl.test/meklet/");
  ASSERT_EQ(got.size(), 3u);

  // An inner "list__item__body" does not start a listing; the name loses its markup; the phone
  // is the number shown; the site loses its utm fields; the category its leading count.
  Business a;
  a.key = "lv_zl:zobu-klinika-smaids";
  a.source = "lv_zl";
  a.country = "LV";
  a.name = "Zobu kl\u012bnika \"Smaids\" SIA";
  a.category = "Zob\u0101rstniec\u012bba";
  a.street = "Br\u012bv\u012bbas iela 1";
  a.zip = "LV-1010";
  a.city = "R\u012bga";
  a.phone = "+371 67 000 001";
  a.website = "https://smaids.lv/?id=7";
  a.lat = 56.956;
  a.lon = 24.121;
  a.url = "https://www.zl.test/company/zobu-klinika-smaids/";
  // Comparing the JSON forms checks every field in one assertion, including fields that must stay
  // empty.
  EXPECT_EQ(businessJSON(got[0]), businessJSON(a));

  // A relative listing address (resolved on the site), a lower-case postcode after the town, a site with only
  // utm fields, negative coordinates, no phone and no category.
  Business b;
  b.key = "lv_zl:dr-ozols";
  b.source = "lv_zl";
  b.country = "LV";
  b.name = "Dr. Ozols";
  b.street = "Elizabetes iela 2-5";
  b.zip = "lv-1050";
  b.city = "R\u012bga";
  b.website = "http://ozols.example/";
  b.lat = -1.5;
  b.lon = -70.25;
  b.url = "https://www.zl.test/company/dr-ozols";
  EXPECT_EQ(businessJSON(got[1]), businessJSON(b));

  // The blocks without title and with an empty name are skipped; an address without a company
  // slug is the key.
  Business c;
  // With no company slug in the link, the key is the source prefix followed by the whole resolved
  // listing address.
  c.key = "lv_zl:https://www.zl.test/firma?id=9&x=1";
  c.source = "lv_zl";
  c.country = "LV";
  c.name = "Zobu m\u0101ja";
  // A single address part with no postcode goes to the street, not the city, as in the "Rīga" case
  // of the address split test.
  c.street = "R\u012bga";
  c.url = "https://www.zl.test/firma?id=9&x=1";
  EXPECT_EQ(businessJSON(got[2]), businessJSON(c));
}

// From the cases: parts are split on commas and trimmed. A postcode starting with "LV-" in any
// letter case is taken from the end of the last part. The part before it, or the last part when
// there is no postcode, becomes the city, and the remaining parts are rejoined with ", " as the
// street. For example, "Mazā iela 3 , Centrs ,  Rīga ,LV-1050 " gives "Mazā iela 3, Centrs",
// "Rīga" and "LV-1050". A lone part, even a bare postcode, stays the street, and markup is dropped
// while &nbsp; becomes a space.
TEST(ZLParse, AddressLineSplit) {
  struct Case {
    std::string line;
    std::string street, city, zip;
  } cases[] = {
      {"Br\u012bv\u012bbas iela 1, R\u012bga, LV-1010", "Br\u012bv\u012bbas iela 1", "R\u012bga", "LV-1010"},
      {"Br\u012bv\u012bbas iela 1, R\u012bga LV-1010", "Br\u012bv\u012bbas iela 1", "R\u012bga", "LV-1010"},
      {"Br\u012bv\u012bbas iela 1, LV-1010", "Br\u012bv\u012bbas iela 1", "", "LV-1010"},
      {"R\u012bga", "R\u012bga", "", ""},
      {"Br\u012bv\u012bbas iela 1, R\u012bga, lv-1010", "Br\u012bv\u012bbas iela 1", "R\u012bga", "lv-1010"},
      {"R\u012bga Lv-1010", "R\u012bga", "", "Lv-1010"},
      {"LV-1010", "LV-1010", "", ""},
      {"Mazā iela 3 , Centrs ,  Rīga ,LV-1050 ", "Mazā iela 3, Centrs", "Rīga", "LV-1050"},
      {"Rīgas iela 4, Jelgava, Jelgavas nov.", "Rīgas iela 4, Jelgava", "Jelgavas nov.", ""},
      {"Slavu iela 5, Rīga LV-1003 LV-1004", "Slavu iela 5", "Rīga", "LV-1003 LV-1004"},
      {"<b>Ielas</b>&nbsp;6,<br>Ogre", "Ielas 6", "Ogre", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Each line is wrapped in a minimal listing with a title link, so the page always yields
    // exactly one listing, even for the empty line.
    auto got = parseZL(R"(<div class="list__item"><h2 class="list__title"><a href="/company/x">X</a></h2>)"
                       R"(<div class="list__address">)" +
                           c.line + "</div>",
                       "https://www.zl.test/meklet/");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].street, c.street);
    EXPECT_EQ(got[0].city, c.city);
    EXPECT_EQ(got[0].zip, c.zip);
  }
}

// Each unit opens a construct the parser searches for and leaves it unfinished or empty.
// repeatedPage builds prefix, repeated unit and suffix up to the asked size, and expectLinear runs
// parseZL on the growing pages. A parser that rescans from every opening would fail here.
TEST(ZLParse, HostilePagesAreReadInLinearTime) {
  const std::string item =
      R"(<div class="list__item"><h2 class="list__title"><a href="/company/x">X</a></h2>)";
  struct Case {
    const char* name;
    std::string prefix, unit, suffix;
  } cases[] = {
      {"listing starts", "", R"(<div class="list__item">)"},
      {"listing start without its end", "", R"(<div class="list__item)"},
      {"title without its link", item, R"(<h2 class="list__title"> )"},
      {"title link without its end", item, R"(<h2 class="list__title"><a href="x">y )"},
      {"address without its end", item, R"(<div class="list__address">x, LV-1 )"},
      {"commas in one address",
       R"(<div class="list__item"><h2 class="list__title"><a href="/x">X</a></h2>)"
       R"(<div class="list__address">)",
       ", lv- ", "</div>"},
      {"phone without its icon", item, R"(href="tel:1" class="a"> )"},
      {"web link without its icon", item, R"(href="https://x.lv/" class="media-list__link"> )"},
      {"route without numbers", item, "destination=1"},
      {"category without its end", item, R"(<li class="hashtags__item">12 )"},
      {"next-page link without its address", "", R"(<link rel="next" href=")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::expectLinear([&](size_t size) { return test::repeatedPage(c.prefix, c.unit, c.suffix, size); },
                       [&](std::string_view page) { parseZL(page, "https://www.zl.test/meklet/"); });
  }
}

// The keyword and place are trimmed, then percent-encoded as UTF-8 and appended as two path
// segments. An empty place leaves a trailing slash, a base without a trailing slash gets one, and
// a "/" inside a segment is escaped as %2F.
TEST(ZLSearch, FirstPageAddress) {
  struct Case {
    std::string base, keyword, place, want;
  } cases[] = {
      {"https://zl.test/meklet/", " Zob\u0101rsts ", " R\u012bga ",
       "https://zl.test/meklet/Zob%C4%81rsts/R%C4%ABga"},
      {"https://zl.test/meklet/", "Zob\u0101rsts", "  ", "https://zl.test/meklet/Zob%C4%81rsts/"},
      {"https://zl.test/meklet", "auto serviss", "Jūrmala/Dubulti",
       "https://zl.test/meklet/auto%20serviss/J%C5%ABrmala%2FDubulti"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ZLLV({c.base, {}}, "zl.test").zlURL(c.keyword, c.place), c.want);
  }
  // The display name ends with the host given as the constructor's second argument.
  EXPECT_EQ(ZLLV({"https://zl.test/meklet/", {}}, "zl.lv").Name(), "Zeltene Lapas (zl.lv)");
}

// A result page with listings first..first+count-1 and, when next is not empty, a next-page link.
std::string resultPage(int first, int count, const std::string& next) {
  std::string out = "<html><head>";
  if (!next.empty()) out += R"(<link rel="next" href=")" + next + R"(">)";
  out += "</head><body>";
  for (int n = first; n < first + count; ++n) {
    out += R"(<div class="list__item"><h2 class="list__title"><a href="/company/firma-)" + std::to_string(n) +
           R"(/">Firma )" + std::to_string(n) + "</a></h2></div>";
  }
  return out + "</body></html>";
}

// Each page reports (listings handed so far, 0), and the end of the chain reports (n, n). A
// missing next link, a non-200 page, a page with no new listing, or the maximum ends the chain
// without an error. With max 10, the limit is met at the end of page 1, so the linked page 2 is
// never requested.
TEST(ZLSearch, FollowsTheNextLinkChain) {
  struct Case {
    const char* name;
    int pages;        // pages 1..pages are served; page n links to n+1 (page 1 is the first address)
    bool repeatLast;  // the last page holds the listings of the one before
    int status;       // status of the page after the last served one
    int64_t max;
    int wantRequests;
    size_t wantHanded;
    std::vector<std::pair<int64_t, int64_t>> wantProgress;
  } cases[] = {
      {"until a page without next link", 3, false, 0, 0, 3, 30, {{10, 0}, {20, 0}, {30, 0}, {30, 30}}},
      {"until a 404", 2, false, 404, 0, 3, 20, {{10, 0}, {20, 0}, {20, 20}}},
      {"until a page of known listings", 3, true, 0, 0, 3, 20, {{10, 0}, {20, 0}, {20, 0}, {20, 20}}},
      {"maximum at the end of a page: no further page", 3, false, 0, 10, 1, 10, {{10, 0}, {10, 10}}},
      {"maximum within a page", 3, false, 0, 15, 2, 15, {{10, 0}, {15, 0}, {15, 15}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSite site;
    // Page n >= 2 lives at /p<n>; the link carries an escaped "&" that must go out decoded.
    auto link = [&](int n) { return site.url() + "/p" + std::to_string(n) + "?a=1&amp;b=2"; };
    site.on("GET", "/meklet/Firma/R%C4%ABga", test::answer(200, resultPage(1, 10, link(2))));
    for (int n = 2; n <= c.pages; ++n) {
      // With repeatLast, the last page starts where the one before it did. For pages 3, the third
      // page holds listings 11..20 again instead of 21..30.
      const int first = c.repeatLast && n == c.pages ? (n - 2) * 10 + 1 : (n - 1) * 10 + 1;
      // A page links on unless it is the last page and the chain should end for lack of a link.
      // The 404 and repeated-page cases still link, so the stop there comes from the status or
      // from the repeat.
      const bool linked = n < c.pages || c.status != 0 || c.repeatLast;
      site.on("GET", "/p" + std::to_string(n),
              test::answer(200, resultPage(first, 10, linked ? link(n + 1) : "")));
    }
    // Only the page after the last served one answers with the case's status, and with an empty
    // body.
    if (c.status != 0) site.on("GET", "/p" + std::to_string(c.pages + 1), test::answer(c.status, ""));

    ZLLV source({site.url() + "/meklet/", {}}, "zl.test");
    Context ctx;
    auto client = NewClient(std::chrono::milliseconds(1));
    Collector out;
    // A false Status means no error. The place is passed untrimmed to check that the listings
    // carry it unchanged.
    EXPECT_FALSE(source.Search(ctx, *client, {"Firma", " R\u012bga ", c.max}, out));
    auto seen = site.requests();
    ASSERT_EQ(seen.size(), static_cast<size_t>(c.wantRequests));
    EXPECT_EQ(seen[0].path, "/meklet/Firma/R%C4%ABga");
    // The "&amp;" in each next link must arrive as a plain "&" in the query of every request after
    // the first.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].query, "a=1&b=2");
    EXPECT_EQ(out.added.size(), c.wantHanded);
    EXPECT_EQ(out.progress, c.wantProgress);
    for (const auto& b : out.added) {
      EXPECT_EQ(b.keyword, "Firma");
      EXPECT_EQ(b.location, " R\u012bga ");
    }
  }
}

// Every request gets one new, numbered listing and a link to "/next", so neither a missing link
// nor a page of known listings can end the chain. Only the page cap stops it, after 300 requests,
// without an error. A max of 0 sets no limit on the listings.
TEST(ZLSearch, ChainEndsAfterThreeHundredPages) {
  FakeSite site;
  int served = 0;
  site.otherwise([&](const SeenRequest&, httplib::Response& res) {
    ++served;
    res.set_content(resultPage(served, 1, site.url() + "/next"), "text/html");
  });
  ZLLV source({site.url() + "/", {}}, "zl.test");
  Context ctx;
  auto client = NewClient(std::chrono::milliseconds(0));
  Collector out;
  EXPECT_FALSE(source.Search(ctx, *client, {"Firma", "", 0}, out));
  EXPECT_EQ(site.requestCount(), 300u);
  EXPECT_EQ(out.added.size(), 300u);
}

// A page of 10000 listings is accepted. One more turns the whole page into a non-blocking error
// before any listing is handed over. The base has no trailing slash and the place is empty, so the
// first address is "/Firma/".
TEST(ZLSearch, APageWithMoreListingsThanAnyRealPageIsAPageError) {
  for (int listings : {10000, 10001}) {
    SCOPED_TRACE(listings);
    FakeSite site;
    site.on("GET", "/Firma/", test::answer(200, resultPage(1, listings, "")));
    ZLLV source({site.url(), {}}, "zl.test");
    Context ctx;
    auto client = NewClient(std::chrono::milliseconds(0));
    Collector out;
    Status err = source.Search(ctx, *client, {"Firma", "", 0}, out);
    if (listings == 10000) {
      EXPECT_FALSE(err);
      EXPECT_EQ(out.added.size(), 10000u);
    } else {
      ASSERT_TRUE(err);
      EXPECT_FALSE(err->isBlocked());
      EXPECT_EQ(err->message(), "lv_zl: more than 10000 listings on one page");
      EXPECT_TRUE(out.added.empty());
    }
  }
}

TEST(ZLSearch, StopAndBlock) {
  FakeSite site;
  ZLLV source({site.url(), {}}, "zl.test");
  Context ctx;
  auto client = NewClient(std::chrono::milliseconds(1));

  site.on("GET", "/Firma/", test::answer(200, resultPage(1, 10, site.url() + "/2")));
  // Add answers false on the second listing: the search ends without error, reports no progress
  // and never fetches the linked second page.
  Collector stopping(2);
  EXPECT_FALSE(source.Search(ctx, *client, {"Firma", "", 0}, stopping));
  EXPECT_EQ(stopping.added.size(), 2u);
  EXPECT_TRUE(stopping.progress.empty());
  EXPECT_EQ(site.requestCount(), 1u);

  // The same route now answers 403 with an "Access Denied" title, which must come back as a
  // blocking error.
  site.on("GET", "/Firma/", test::answer(403, "<title>Access Denied</title>"));
  Collector blocked;
  Status err = source.Search(ctx, *client, {"Firma", "", 0}, blocked);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->isBlocked());
}

}  // namespace
}  // namespace vnl
