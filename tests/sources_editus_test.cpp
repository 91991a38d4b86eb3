// The Luxembourg directory: search addresses, the listing reader on written-out pages (with the
// sponsored strip left out), the hit count, the detail reader, and searches against a local fake
// of the site with its detail pages.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/business.h"
#include "fetch/client.h"
#include "fetch/context.h"
#include "fetch/url.h"
#include "sources/editus.h"
#include "support/collector.h"
#include "support/fake_site.h"
#include "support/growth.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using test::Collector;
using test::FakeSite;
using test::SeenRequest;

// Used only where no server is involved: it prefixes the expected addresses and is the base the
// parsers are given for the links they read.
const std::string kBase = "https://www.editus.test";

// Reads a saved page from the lu_editus folder under the directory the build passes in as
// VNL_FIXTURES_DIR.
std::string fixture(const std::string& name) {
  return test::readFile(std::string(VNL_FIXTURES_DIR) + "/lu_editus/" + name);
}

// The keyword becomes q and the place w, both form-encoded: spaces turn into plus signs and
// reserved characters such as &, =, ?, # and / are percent-escaped, so "Käerjeng" gives
// K%C3%A4erjeng. The p field appears only from page 2 on, so page 1 carries none and page 200 is
// written out as given.
TEST(EditusSearchURL, KeywordThenPlacePageFromTwoOn) {
  struct Case {
    std::string keyword, place;
    int page;
    std::string want;
  } cases[] = {
      {"plombier", "Luxembourg", 1, kBase + "/fr/recherche?q=plombier&w=Luxembourg"},
      {"plombier", "Luxembourg", 2, kBase + "/fr/recherche?q=plombier&w=Luxembourg&p=2"},
      {"plombier", "Luxembourg", 200, kBase + "/fr/recherche?q=plombier&w=Luxembourg&p=200"},
      {"Plombier & chauffagiste",
       "K\xc3\xa4"
       "erjeng",
       1, kBase + "/fr/recherche?q=Plombier+%26+chauffagiste&w=K%C3%A4erjeng"},
      {"a=b?c#d/e", "Esch sur Alzette", 3,
       kBase + "/fr/recherche?q=a%3Db%3Fc%23d%2Fe&w=Esch+sur+Alzette&p=3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(editusSearchURL(kBase, c.keyword, c.place, c.page), c.want);
  }
}

// Fills the fields every parsed listing has: the key is "lu_editus:" followed by the company id,
// source and country are fixed, and name and url come from the listing's linked name. Every other
// field keeps its default, so a comparison against this value also checks that the parser filled
// nothing else.
Business listing(const std::string& id, const std::string& name, const std::string& url) {
  Business b;
  b.key = "lu_editus:" + id;
  b.source = "lu_editus";
  b.country = "LU";
  b.name = name;
  b.url = url;
  return b;
}

TEST(EditusParse, EveryFieldOfTheTrickyListings) {
  const std::string page = fixture("result_page.html");
  // Listings come back in page order, so want is built in the same order as the blocks in the
  // fixture.
  auto got = parseEditus(page, kBase);
  std::vector<Business> want;

  // The sponsored listing 900 sits in the strip and is left out. Name across lines with markup
  // and an entity; street across lines; a district in brackets after the town; a decimal comma;
  // a web link known by its class, kept as written.
  Business b = listing("1001", "Plomberie Dupont & Fils", kBase + "/fr/plomberie-dupont-1001");
  b.street = "12, rue de la Gare";
  b.zip = "L-1611";
  b.city = "Luxembourg";
  b.lat = 49.6;
  b.lon = 6.1331;
  b.rating = 4.5;
  b.reviews = 12;
  // The tracking query is still there because the web link is kept exactly as the listing writes
  // it.
  b.website = "https://www.dupont.lu/?utm_source=editus";
  want.push_back(b);

  // Entities in name and street; a decimal point; a web link known by its data-key.
  b = listing("1002", "\xc3\x89lectricit\xc3\xa9 du Sud", kBase + "/fr/elec-sud-1002");
  b.street = "3, place de l'H\xc3\xb4tel de Ville";
  b.zip = "L-4138";
  b.city = "Esch-sur-Alzette";
  b.lat = 49.4958;
  b.lon = 5.9806;
  // A whole-number rating, with no review count expected, so reviews stays at zero.
  b.rating = 4;
  b.website = "http://elec-sud.example/accueil";
  want.push_back(b);

  // The advertisement without a company id and 1004 without a linked name are skipped. A
  // no-break space before the bracket; an empty rating; a relative web link is none.
  b = listing("1005", "Menuiserie Kayl", kBase + "/fr/menuiserie-1005");
  // Only the town before the bracket is kept, with the no-break space in front of the bracket
  // dropped; street, zip, coordinates, rating and website all stay empty.
  b.city =
      "K\xc3\xa4"
      "erjeng";
  want.push_back(b);

  // The size is checked first so the loop can index want by got's position. Comparing businessJSON
  // strings checks every field at once and shows both sides as text when they differ.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].key);
    EXPECT_EQ(businessJSON(got[i]), businessJSON(want[i]));
  }
  // The fixture's title also has bars followed by text. Only a bar followed by digits and then
  // "résultats" counts, which gives 1234 here.
  EXPECT_EQ(editusTotal(page), 1234) << "the title's bars are no count";
}

// A page with one listing of the given inner markup, its name and link first.
std::string oneListing(const std::string& inner) {
  // The id 7 and the linked name make the block a listing, so each case's inner markup is read on
  // its own and yields exactly one result.
  return R"(<li class="search-list-item company" data-idCompany="7"><h2 class="name"><a href="/fr/x">Pro</a></h2>)" +
         inner + "</li>";
}

// Only one trailing bracketed group is cut and the rest is trimmed. An earlier group stays, as in
// "Bettembourg (Noertzange)", and so does a bracket in the middle, as in "Esch (Alzette) Sud". A
// town made only of a bracket becomes empty, and an unclosed bracket is kept whole. Markup is
// stripped and &nbsp; counts as a space before the cut.
TEST(EditusParse, TownRules) {
  struct Case {
    std::string locality, want;
  } cases[] = {
      {"Luxembourg (Kirchberg)", "Luxembourg"},
      {"  Luxembourg\n(Kirchberg)  ", "Luxembourg"},
      {"Bettembourg (Noertzange) (Bettembourg)", "Bettembourg (Noertzange)"},
      {"Esch (Alzette) Sud", "Esch (Alzette) Sud"},
      {"(Kirchberg)", ""},
      {"Luxembourg (Kirchberg", "Luxembourg (Kirchberg"},
      {"<b>Mamer</b> <i>(Capellen)</i>", "Mamer"},
      {"Mondorf&nbsp;(Remich)", "Mondorf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locality);
    auto got = parseEditus(oneListing(R"(<span class="locality">)" + c.locality + "</span>"), kBase);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].city, c.want);
  }
}

// A rating reads with either a comma or a point; anything that does not read fully, such as 4,5,1,
// gives zero rather than a partial number. A review count beyond the 64-bit range gives zero, and
// coordinates may be negative. A web link needs its mark, a class or data-key naming website or
// siteconnect, before its href inside the tag. Only an http or https address counts, and the first
// marked link wins.
TEST(EditusParse, NumbersAndWebsite) {
  struct Case {
    const char* name;
    std::string inner;
    double rating, lat, lon;
    int64_t reviews;
    std::string website;
  } cases[] = {
      {"decimal comma and point give the same rating",
       R"(<span class="stars"> <strong>3,5</strong></span><span class="comments">
          <strong>8</strong></span>)",
       3.5, 0, 0, 8, ""},
      {"decimal point", R"(<span class="stars"><strong>3.5</strong></span>)", 3.5, 0, 0, 0, ""},
      {"a rating that does not read", R"(<span class="stars"><strong>4,5,1</strong></span>)", 0, 0, 0, 0, ""},
      {"a review count too large", R"(<span class="comments"><strong>99999999999999999999</strong></span>)",
       0, 0, 0, 0, ""},
      {"negative coordinates", R"(<div data-latitude="-12.5" data-longitude="-0.25">)", 0, -12.5, -0.25, 0,
       ""},
      {"coordinates that do not read", R"(<div data-latitude="1.2.3" data-longitude="-">)", 0, 0, 0, 0, ""},
      {"web link by class", R"(<a class="x website-link" rel="nofollow" href="https://a.lu/">)", 0, 0, 0, 0,
       "https://a.lu/"},
      {"web link by data-key website", R"(<a href="https://b.lu/" data-key="company-website">)", 0, 0, 0, 0,
       "https://b.lu/"},
      {"web link by data-key siteconnect", R"(<a target="_blank" href="http://c.lu" data-key="siteconnect">)",
       0, 0, 0, 0, "http://c.lu"},
      {"a class after the address is no mark", R"(<a href="https://d.lu/" class="website">)", 0, 0, 0, 0, ""},
      {"only web addresses", R"(<a class="website" href="www.e.lu">)", 0, 0, 0, 0, ""},
      {"the first web link wins",
       R"(<a href="https://f.lu" data-key="website"><a class="website" href="https://g.lu">)", 0, 0, 0, 0,
       "https://f.lu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseEditus(oneListing(c.inner), kBase);
    ASSERT_EQ(got.size(), 1u);
    // Exact floating-point equality holds here because each expected value is the same decimal
    // literal the parser reads.
    EXPECT_EQ(got[0].rating, c.rating);
    EXPECT_EQ(got[0].reviews, c.reviews);
    EXPECT_EQ(got[0].lat, c.lat);
    EXPECT_EQ(got[0].lon, c.lon);
    EXPECT_EQ(got[0].website, c.website);
  }
}

// The item lambda builds a complete listing block. The cases show how the strip is cut: the first
// top-frames element is removed up to the next </section> after it. With no such end nothing is
// removed, and a second strip stays. A listing interrupted by the strip takes the name that
// follows the strip. The id must be digits, the name must be linked, a name is never taken from
// the next block, and the class must be exactly "search-list-item company".
TEST(EditusParse, ListingBlocksAndTheSponsoredStrip) {
  auto item = [](const std::string& id, const std::string& name) {
    return R"(<li class="search-list-item company" data-idCompany=")" + id +
           R"("><h2 class="name"><a href="/)" + id + R"(">)" + name + "</a></h2></li>";
  };
  struct Case {
    const char* name;
    std::string page;
    std::vector<std::string> wantNames;
  } cases[] = {
      {"the strip up to its section end goes",
       "<section id=\"top-frames\">" + item("1", "Sponsor") + "</section>" + item("2", "B"),
       {"B"}},
      {"a strip without its end stays",
       "<div id=\"top-frames\">" + item("1", "Sponsor") + item("2", "B"),
       {"Sponsor", "B"}},
      {"a section end before the strip does not count",
       "</section><div id=\"top-frames\">" + item("1", "Sponsor"),
       {"Sponsor"}},
      {"only the first strip goes",
       "<section id=\"top-frames\">" + item("1", "S1") + "</section><section id=\"top-frames\">" +
           item("2", "S2") + "</section>",
       {"S2"}},
      {"a listing cut by the strip goes on after it",
       R"(<li class="search-list-item company" data-idCompany="3"><div id="top-frames">)"
       R"(<h2 class="name"><a href="/s">Sponsor</a></h2></section><h2 class="name"><a href="/3">C</a></h2>)",
       {"C"}},
      {"an id is needed",
       R"(<li class="search-list-item company" data-idCompany="x1"><h2 class="name"><a href="/x">A</a></h2>)",
       {}},
      {"a linked name is needed",
       R"(<li class="search-list-item company" data-idCompany="1"><h2 class="name">A</h2>)",
       {}},
      {"a later listing's name is not borrowed",
       R"(<li class="search-list-item company" data-idCompany="1"><h2>A</h2>)" + item("2", "B"),
       {"B"}},
      {"a start with more classes is no start",
       item("1", "A") +
           R"(<li class="search-list-item company ad" data-idCompany="2"><h2 class="name"><a href="/2">B</a></h2>)",
       {"A"}},
      {"an empty link text still makes a listing", item("1", "<img src=\"logo.png\">"), {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names;
    for (const auto& b : parseEditus(c.page, kBase)) names.push_back(b.name);
    EXPECT_EQ(names, c.wantNames);
  }
}

// The count is the digits between a bar and "résultats". Ordinary spaces, points and
// no-break-space bytes between the digits are skipped, so "1 234", "1.234" and "1\xc2\xa0234" all
// read 1234. Each case that gives 0 lacks one of these: an &nbsp; entity between the digits, no
// bar, the unaccented word, or a number too large.
TEST(EditusParse, TotalDigitsWhateverTheSeparator) {
  struct Case {
    std::string page;
    int64_t want;
  } cases[] = {
      {"| 1 234 r\xc3\xa9sultats", 1234},
      {"|1.234r\xc3\xa9sultats", 1234},
      {"<span>|\n 1\xc2\xa0"
       "234\xc2\xa0r\xc3\xa9sultats</span>",
       1234},
      {"Titre | Editus <p>| 57 r\xc3\xa9sultats</p>", 57},
      {"| 1&nbsp;234 r\xc3\xa9sultats", 0},
      {"57 r\xc3\xa9sultats", 0},
      {"| 57 resultats", 0},
      {"| 99999999999999999999999 r\xc3\xa9sultats", 0},
      {"no count", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(editusTotal(c.page), c.want);
  }
}

// applyEditusDetail only fills fields that are still empty. The phone comes from data-tel with
// character references decoded, the e-mail from a mailto address up to its ?, and the web link
// from a marked link. Values already present are never overwritten, and empty attributes leave the
// fields empty.
TEST(EditusDetail, FillsOnlyWhatIsMissing) {
  struct Case {
    const char* name;
    std::string page;
    Business before;
    std::string phone, email, website;
  } cases[] = {
      {"everything from the page, references decoded, e-mail up to its query",
       fixture("detail_page.html"),
       {},
       "+352 26 12 34 56",
       "info@dupont.lu",
       "https://www.dupont.lu/contact"},
      {"known values stay", fixture("detail_page.html"),
       [] {
         Business b;
         b.phone = "1";
         b.email = "a@b.lu";
         b.website = "https://listing.lu/";
         return b;
       }(),
       "1", "a@b.lu", "https://listing.lu/"},
      {"web link by data-key",
       R"(<a href="https://x.lu" data-key="siteconnect-1">)",
       {},
       "",
       "",
       "https://x.lu"},
      {"empty attributes give nothing", R"(<a data-tel="" href="mailto:?subject=x">)", {}, "", "", ""},
      {"nothing on the page", "<html></html>", {}, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Business b = c.before;
    applyEditusDetail(c.page, b);
    EXPECT_EQ(b.phone, c.phone);
    EXPECT_EQ(b.email, c.email);
    EXPECT_EQ(b.website, c.website);
  }
}

// Each unit starts a pattern the readers look for but never completes it, and the unit is
// repeated. expectLinear builds pages of growing size through repeatedPage and runs both
// parseEditus and editusTotal on each. A reader that searched again from every partial match would
// grow faster than the page and fail here.
TEST(EditusParse, HostileResultPagesAreReadInLinearTime) {
  const std::string start = R"(<li class="search-list-item company" data-idCompany="1">)";
  const std::string item = start + R"(<h2 class="name"><a href="/1">X</a></h2>)";
  struct Case {
    const char* name;
    std::string prefix, unit, suffix;
  } cases[] = {
      {"listing starts alone", "", start, ""},
      {"id lead without digits", R"(<li class="search-list-item company" )", R"(data-idCompany=" )", ""},
      {"name heading without its link", start, R"(<h2 class="name"> )", ""},
      {"name link without its end", start + R"(<h2 class="name"><a href="/1">)", "<b>x</b> ", ""},
      {"street without its end", item + R"(<span class="street">)", "<i>x ", ""},
      {"town of brackets", item + R"(<span class="locality">)", "(a) ", "</span>"},
      {"town of open brackets", item + R"(<span class="locality">)", "( ", "</span>"},
      {"coordinate lead", item, R"(data-latitude="1.)", ""},
      {"rating lead", item, R"(class="stars"> )", ""},
      {"web links without an address", item, R"(<a class="website" )", ""},
      {"web addresses without a mark", item, R"(<a href="https://x.lu" )", ""},
      {"strip starts without an end", "", R"(id="top-frames" )", ""},
      {"total bars", "", "| 1 ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::expectLinear([&](size_t size) { return test::repeatedPage(c.prefix, c.unit, c.suffix, size); },
                       [&](std::string_view page) {
                         parseEditus(page, kBase);
                         editusTotal(page);
                       });
  }
}

// The same check for the detail reader. Each unit extends a phone attribute, a mailto address or a
// link tag that never reaches its end or its mark.
TEST(EditusDetail, HostileDetailPagesAreReadInLinearTime) {
  struct Case {
    const char* name;
    std::string prefix, unit;
  } cases[] = {
      {"phone attribute without its end", R"(data-tel=")", "0"},
      {"one long mailto", R"(href="mailto:)", "a"},
      {"links without an address", "", "<a x "},
      {"web addresses without a mark", "", R"(<a href="http://x" )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::expectLinear([&](size_t size) { return test::repeatedPage(c.prefix, c.unit, "", size); },
                       [&](std::string_view page) {
                         Business b;
                         applyEditusDetail(page, b);
                       });
  }
}

// One result-page listing, linked to its page on base.
std::string listingMarkup(const std::string& base, int id) {
  // The link is absolute and ends in /fr/firma-<id>, so each detail request's path shows which
  // listing it was made for.
  const std::string n = std::to_string(id);
  return R"(<li class="search-list-item company" data-idCompany=")" + n + R"("><h2 class="name"><a href=")" +
         base + "/fr/firma-" + n + R"(">Firma )" + n + "</a></h2></li>";
}

// A result page with listings first..first+count-1 and the hit count when total is not empty.
std::string resultPage(const std::string& base, int first, int count, const std::string& total = "") {
  // The heading with "| total résultats" is written only when total is given. Listings are
  // numbered from first to first+count-1.
  std::string out = "<html><body>";
  if (!total.empty()) out += "<h1>Plombier | " + total + " r\xc3\xa9sultats</h1>";
  for (int n = first; n < first + count; ++n) out += listingMarkup(base, n);
  return out + "</body></html>";
}

// Every detail answer in the search tests carries this phone and e-mail, so each listing handed
// over is expected to end up with both.
const std::string kDetailPage =
    R"(<a data-tel="+352 26 00 00">Tel</a><a href="mailto:pro@firma.lu">Mail</a>)";

// The page number a search request asks for.
int pageOf(const SeenRequest& r) {
  // parseQuery gives a list of values per key. A request with no p asks for page 1, which matches
  // the rule that the page 1 address has no p.
  auto fields = parseQuery(r.query);
  return fields.count("p") != 0 ? std::stoi(fields["p"].at(0)) : 1;
}

// Both duration arguments are one millisecond, keeping the tests short even though they send many
// requests.
std::unique_ptr<Client> quickClient() {
  return NewClient(std::chrono::milliseconds(1), ClientOptions{nullptr, std::chrono::milliseconds(1)});
}

using Pages = std::function<std::string(const std::string& base, int page)>;  // empty text: 404

// wantProgress lists the (done, total) pairs reported after each listing is handed over, where
// total is the announced count, or 0 when none is announced. In the second case four listings
// against an announced 3 give {4,3} before the final {4,4}. In the fourth case, page n holds
// listings n to n+2, so pages 2 and 3 each add one new listing and page 4's 404 ends the search
// after 5 listings. With a maximum of 5, pages of four listings need two requests.
TEST(EditusSearch, PagingAndStopRules) {
  struct Case {
    const char* name;
    Pages pages;
    int64_t max;
    int wantPages;
    size_t wantHanded;
    std::vector<std::pair<int64_t, int64_t>> wantProgress;  // empty: only the final one checked
  } cases[] = {
      {"announced total with no-break space reached on page 3",
       [](const std::string& base, int page) {
         // Page n holds listings 10n to 10n+9, so no two pages overlap. The count "2\xc2\xa05"
         // reads as 25, which is only reached after page 3, with 30 listings handed over.
         return resultPage(base, page * 10, 10,
                           page == 1 ? "2\xc2\xa0"
                                       "5"
                                     : "");
       },
       0,
       3,
       30,
       {}},
      {"the total is looked at after the page: all of it goes",
       [](const std::string& base, int page) { return page == 1 ? resultPage(base, 1, 4, "3") : ""; },
       0,
       1,
       4,
       {{1, 3}, {2, 3}, {3, 3}, {4, 3}, {4, 4}}},
      {"page 2 repeating page 1 adds nothing and ends the paging",
       [](const std::string& base, int) { return resultPage(base, 1, 3); },
       0,
       2,
       3,
       {{1, 0}, {2, 0}, {3, 0}, {3, 3}}},
      {"a page with one new listing among old ones goes on",
       [](const std::string& base, int page) { return page <= 3 ? resultPage(base, page, 3) : ""; },
       0,
       4,
       5,
       {}},
      {"a 404 ends the search normally",
       [](const std::string& base, int page) { return page == 1 ? resultPage(base, 1, 2) : ""; },
       0,
       2,
       2,
       {{1, 0}, {2, 0}, {2, 2}}},
      {"a page of blocks without ids ends the paging",
       [](const std::string& base, int page) {
         // Page 2's block has no data-idCompany, so it yields no listing and the paging stops
         // after two requests.
         return page == 1
                    ? resultPage(base, 1, 2)
                    : R"(<li class="search-list-item company"><h2 class="name"><a href="/z">Z</a></h2>)";
       },
       0,
       2,
       2,
       {}},
      {"maximum 5: five detail pages, nothing more fetched, no last progress",
       [](const std::string& base, int page) { return resultPage(base, page * 4, 4, page == 1 ? "40" : ""); },
       5,
       2,
       5,
       {{1, 40}, {2, 40}, {3, 40}, {4, 40}, {5, 40}}},
      {"page 200 is the last",
       [](const std::string& base, int page) { return resultPage(base, page, 1); },
       0,
       200,
       200,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSite site;
    Editus source(SiteOptions{site.url(), {}});
    const std::string base = site.url();
    // The handler captures c by reference and answers by page number; an empty string from pages
    // becomes a 404.
    site.on("GET", "/fr/recherche", [&](const SeenRequest& r, httplib::Response& res) {
      std::string page = c.pages(base, pageOf(r));
      if (page.empty()) {
        res.status = 404;
        return;
      }
      res.set_content(page, "text/html");
    });
    // Any path other than the search, meaning each detail page, gets kDetailPage.
    site.otherwise(test::answer(200, kDetailPage));
    Context ctx;
    auto client = quickClient();
    Collector out;
    // The request holds keyword, location and maximum. An empty location is searched as
    // Luxembourg, as the expected query shows.
    Status err = source.Search(ctx, *client, {"plombier", "", c.max}, out);
    EXPECT_FALSE(err) << err->message();

    int pages = 0;
    std::vector<std::string> details, wantDetails;
    for (const auto& r : site.requests()) {
      if (r.path == "/fr/recherche") {
        ++pages;
        // Page 1 goes out without p, and later pages ask for p=2, p=3 and so on in order.
        EXPECT_EQ(r.query, pages == 1 ? "q=plombier&w=Luxembourg"
                                      : "q=plombier&w=Luxembourg&p=" + std::to_string(pages));
      } else {
        details.push_back(r.path);
      }
    }
    // Detail requests are compared in order with the listings handed over. So one detail page is
    // fetched per listing, in the same order, and none for a listing that was not handed over, as
    // when the maximum is reached.
    for (const auto& b : out.added) wantDetails.push_back("/fr/firma-" + b.key.substr(b.key.find(':') + 1));
    EXPECT_EQ(pages, c.wantPages);
    EXPECT_EQ(details, wantDetails) << "one detail page per listing handed over";
    ASSERT_EQ(out.added.size(), c.wantHanded);
    if (!c.wantProgress.empty()) {
      EXPECT_EQ(out.progress, c.wantProgress);
    }
    // Without a maximum, the last progress pair is (handed, handed) whatever count was announced;
    // in the maximum-5 case that final pair is missing.
    if (c.max == 0) {
      ASSERT_FALSE(out.progress.empty());
      EXPECT_EQ(out.progress.back(), (std::pair<int64_t, int64_t>(c.wantHanded, c.wantHanded)));
    }
    for (const auto& b : out.added) {
      EXPECT_EQ(b.keyword, "plombier");
      EXPECT_EQ(b.location, "") << "the place as given, not the one searched";
      EXPECT_EQ(b.phone, "+352 26 00 00");
      EXPECT_EQ(b.email, "pro@firma.lu");
    }
  }
}

// A location of only whitespace is searched as Luxembourg, and others are trimmed before they go
// into w. The listing still stores the location untrimmed, exactly as it was typed.
TEST(EditusSearch, ThePlaceAsTyped) {
  FakeSite site;
  Editus source(SiteOptions{site.url(), {}});
  site.on("GET", "/fr/recherche", test::answer(200, resultPage(site.url(), 1, 1, "1")));
  site.otherwise(test::answer(200, kDetailPage));
  struct Case {
    std::string location, wantQuery;
  } cases[] = {
      {" \t", "q=Plombier+%26+Co&w=Luxembourg"},
      {" K\xc3\xa4"
       "erjeng ",
       "q=Plombier+%26+Co&w=K%C3%A4erjeng"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wantQuery);
    // Both cases share one site, so the request count before the search gives the index of this
    // search's first request, the result page.
    const size_t before = site.requestCount();
    Context ctx;
    auto client = quickClient();
    Collector out;
    EXPECT_FALSE(source.Search(ctx, *client, {"Plombier & Co", c.location, 0}, out));
    ASSERT_EQ(out.added.size(), 1u);
    EXPECT_EQ(out.added[0].location, c.location);
    EXPECT_EQ(site.requests().at(before).query, c.wantQuery);
  }
}

// The result page holds four listings and announces 4. Listing 1's detail page answers; listing
// 2's gets a 403. The search returns a blocked error carrying the refused address. Only listing 1
// is handed over, progress stops at {1,4} with no final pair, and no request follows the refused
// one.
TEST(EditusSearch, BlockedDetailPageEndsTheSearch) {
  FakeSite site;
  Editus source(SiteOptions{site.url(), {}});
  site.on("GET", "/fr/recherche", test::answer(200, resultPage(site.url(), 1, 4, "4")));
  site.otherwise(test::answer(200, kDetailPage));
  site.on("GET", "/fr/firma-2", test::answer(403, "<title>Access Denied</title>"));
  Context ctx;
  auto client = quickClient();
  Collector out;
  Status err = source.Search(ctx, *client, {"plombier", "", 0}, out);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->isBlocked());
  ASSERT_NE(err->block(), nullptr);
  EXPECT_EQ(err->block()->url, site.url() + "/fr/firma-2");
  ASSERT_EQ(out.added.size(), 1u);
  EXPECT_EQ(out.added[0].key, "lu_editus:1");
  EXPECT_EQ(out.progress, (std::vector<std::pair<int64_t, int64_t>>{{1, 4}}));
  EXPECT_EQ(site.requests().back().path, "/fr/firma-2") << "nothing is asked after the block";
}

// Listing 1's detail page fails with a 503 after retries, but the listing is still handed over
// without a phone. The 404 body is read like any other page, and a page without details adds
// nothing. None of these failures ends the search, which returns no error and reports {4,4} at the
// end.
TEST(EditusSearch, OtherDetailFailuresArePassedOver) {
  FakeSite site;
  Editus source(SiteOptions{site.url(), {}});
  const std::string page =
      resultPage(site.url(), 1, 3, "4") +
      R"(<li class="search-list-item company" data-idCompany="4"><h2 class="name"><a href="/fr/firma-4">Firma 4</a></h2>)";
  site.on("GET", "/fr/recherche", test::answer(200, page));
  site.on("GET", "/fr/firma-1", test::answer(503, kDetailPage));  // retried, then an error
  site.on("GET", "/fr/firma-2", test::answer(404, kDetailPage));  // the status is not looked at
  site.on("GET", "/fr/firma-3", test::answer(200, "<html>nothing</html>"));
  Context ctx;
  auto client = quickClient();
  Collector out;
  EXPECT_FALSE(source.Search(ctx, *client, {"plombier", "", 0}, out));
  ASSERT_EQ(out.added.size(), 4u);
  EXPECT_EQ(out.added[0].phone, "");
  EXPECT_EQ(out.added[1].phone, "+352 26 00 00");
  EXPECT_EQ(out.added[1].email, "pro@firma.lu");
  EXPECT_EQ(out.added[2].phone, "");
  EXPECT_EQ(out.added[3].url, site.url() + "/fr/firma-4") << "a relative link is resolved on the site";
  EXPECT_EQ(out.added[3].phone, "");
  EXPECT_EQ(out.progress.back(), (std::pair<int64_t, int64_t>{4, 4}));
}

// Page 1 holds five listings and announces no count, and every later page is refused.
TEST(EditusSearch, StopAndResultPageErrors) {
  FakeSite site;
  Editus source(SiteOptions{site.url(), {}});
  const std::string base = site.url();
  site.on("GET", "/fr/recherche", [&](const SeenRequest& r, httplib::Response& res) {
    if (pageOf(r) == 1) {
      res.set_content(resultPage(base, 1, 5), "text/html");
    } else {
      res.status = 403;
    }
  });
  site.otherwise(test::answer(200, kDetailPage));
  Context ctx;
  auto client = quickClient();

  // This collector ends the search after its second listing. That gives three requests, no error,
  // and only the first listing's progress {1,0}.
  Collector stopping(2);
  EXPECT_FALSE(source.Search(ctx, *client, {"plombier", "", 0}, stopping));
  EXPECT_EQ(stopping.added.size(), 2u);
  EXPECT_EQ(stopping.progress, (std::vector<std::pair<int64_t, int64_t>>{{1, 0}}));
  EXPECT_EQ(site.requestCount(), 3u) << "the page and two detail pages";

  Collector blocked;
  // With no stop, all five listings and their detail pages go through. The refused page 2 then
  // turns the result into a blocked error, and the listings already handed over stay in the
  // collector.
  Status err = source.Search(ctx, *client, {"plombier", "", 0}, blocked);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->isBlocked());
  EXPECT_EQ(blocked.added.size(), 5u) << "listings handed over before stay";
}

// FetchDetail sends a request only when the listing has a url and its phone or e-mail is empty. It
// then fills only what is missing and keeps the known values.
TEST(EditusSearch, FetchDetailOnlyForWhatIsMissing) {
  FakeSite site;
  Editus source(SiteOptions{site.url(), {}});
  site.on("GET", "/fr/firma-1", test::answer(200, kDetailPage));
  struct Case {
    const char* name;
    bool url;
    std::string phone, email, wantPhone, wantEmail;
    size_t wantRequests;
  } cases[] = {
      {"phone and e-mail known: nothing sent", true, "1", "a@b.lu", "1", "a@b.lu", 0},
      {"no address: nothing sent", false, "", "", "", "", 0},
      {"e-mail missing", true, "1", "", "1", "pro@firma.lu", 1},
      {"phone missing", true, "", "a@b.lu", "+352 26 00 00", "a@b.lu", 1},
      {"both missing", true, "", "", "+352 26 00 00", "pro@firma.lu", 1},
  };
  Context ctx;
  auto client = quickClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = site.requestCount();
    Business b;
    if (c.url) b.url = site.url() + "/fr/firma-1";
    b.phone = c.phone;
    b.email = c.email;
    EXPECT_FALSE(source.FetchDetail(ctx, *client, b));
    EXPECT_EQ(b.phone, c.wantPhone);
    EXPECT_EQ(b.email, c.wantEmail);
    // The difference in request count shows whether this case alone sent a request.
    EXPECT_EQ(site.requestCount() - before, c.wantRequests);
  }
}

}  // namespace
}  // namespace vnl
