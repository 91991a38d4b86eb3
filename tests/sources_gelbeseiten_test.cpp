// The German directory: base64 fields, the result-page reader against written-out pages, and
// searches and detail look-ups against a local fake of the site.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "core/business.h"
#include "fetch/client.h"
#include "fetch/context.h"
#include "fetch/url.h"
#include "sources/b64.h"
#include "sources/gelbeseiten.h"
#include "sources/gelbeseiten_parse.h"
#include "support/collector.h"
#include "support/fake_site.h"
#include "support/growth.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using test::FakeSite;
using test::SeenRequest;

const std::string kBase = "https://www.gelbeseiten.test";

std::string fixture(const std::string& name) {
  return test::readFile(std::string(VNL_FIXTURES_DIR) + "/de_gelbeseiten/" + name);
}

// A listing as the directory delivers it, before the search adds keyword and place.
Business listing(const std::string& base, const std::string& id, const std::string& name) {
  Business b;
  b.key = "de_gelbeseiten:" + id;
  b.source = "de_gelbeseiten";
  b.country = "DE";
  b.name = name;
  b.url = base + "/gsbiz/" + id;
  return b;
}

// Compared through the JSON form, so a failure names every field that differs.
void expectListings(const std::vector<Business>& got, const std::vector<Business>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(businessJSON(got[i]), businessJSON(want[i])) << "listing " << i;
}

TEST(GelbeSeitenB64, DecodesStandardBase64AndTrims) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"KzQ5IDMwIDEyMzQ1Ng==", "+49 30 123456"},
      {"IGh0dHBzOi8vemFobi1zY2htaWR0LmRlLyAK", "https://zahn-schmidt.de/"},  // " ...de/ \n" trimmed
      {"QUI=", "AB"},
      {"QUJD\r\nREVG", "ABCDEF"},  // line breaks inside are skipped
      {"", ""},
      {"aHR0cHM6Ly9tLWJhdS5kZQ", ""},  // fill missing
      {"QQ=", ""},
      {"Q===", ""},
      {"QQ==QQ==", ""},  // data after the fill
      {"QQ=A", ""},
      {"-_8=", ""},  // the URL-safe alphabet is not the standard one
      {"kein base64!", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(b64(c.in), c.want);
  }
}

TEST(GelbeSeitenParse, ReadsEveryFieldOfResultPagesAndFragments) {
  auto full = [](Business b, auto fill) {
    fill(b);
    return b;
  };
  struct Case {
    const char* fixture;
    std::string html;
    std::vector<Business> want;
  } cases[] = {
      {"result_page.html",
       fixture("result_page.html"),
       {full(listing(kBase, "9d3b1a70-0001", "Zahnarztpraxis Dr. Müller & Partner"),
             [](Business& b) {
               b.category = "Zahnärzte";
               b.street = "Hohe Str. 5";  // the distance note before it is dropped
               b.zip = "50667";
               b.city = "Köln";
               b.district = "Altstadt-Nord";
               b.phone = "0221 123456";
               b.email = "info@praxis-mueller.de";
               b.website = "https://www.praxis-mueller.de";
               b.rating = 4.5;
               b.reviews = 12;
             }),
        full(listing(kBase, "9d3b1a70-0002", "Dental-Studio am Dom"),
             [](Business& b) {
               b.category = "Zahnärzte Kieferorthopäden";
               b.city = "Köln";             // town line without postcode
               b.phone = "+49 221 987654";  // only in data-prg
               b.website = "https://www.dental-koeln.de";
             }),
        full(listing(kBase, "9d3b1a70-0003", "Zahnärztin Anna Schmidt"),
             [](Business& b) {
               b.street = "Ehrenstr. 12";  // address without a town span
               b.rating = 5;
               b.reviews = 3;
             })}},
      {"load_more_two_listings.json",
       nlohmann::json::parse(fixture("load_more_two_listings.json"))["html"].get<std::string>(),
       {full(listing(kBase, "9d3b1a70-0004", "Praxis Dr. Weber"),
             [](Business& b) {
               b.category = "Zahnärzte";
               b.street = "Venloer Str. 200";
               b.zip = "50823";
               b.city = "Köln";
               b.district = "Ehrenfeld";
               b.phone = "0221 5550100";
               b.email = "praxis@dr-weber.de";
               b.rating = 3.7;
               b.reviews = 41;
             }),
        full(listing(kBase, "9d3b1a70-0005", "Zahnzentrum Süd"),
             [](Business& b) {
               b.street = "Bonner Str. 1";
               b.zip = "50677";
               b.city = "Köln";
               b.phone = "+49 30 123456";
             })}},
      {"skipped_and_malformed_listings.html",
       fixture("skipped_and_malformed_listings.html"),
       {full(listing(kBase, "edge-0003", "M&M Bau"),  // escaped twice, decoded twice
             [](Business& b) {
               b.street = "Ringstr. 3";
               b.city = "12345678 Irgendwo";  // not five digits: all of it is the town
               // rating "1.234.5" and reviews "viele" do not read; the phone's base64 and the
               // web address without fill do not decode; the advert after the listing's end
               // lends it no e-mail
             }),
        full(listing(kBase, "edge-0004", "Abgeschnitten KG"),
             [](Business& b) {
               b.street = "Am Ende 1";
               b.zip = "01067";
               b.city = "Dresden";
               b.district = "Innere Altstadt";
             })}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    expectListings(parseGelbeSeitenList(c.html, kBase), c.want);
  }
}

TEST(GelbeSeitenParse, AddressRules) {
  auto address = [](const std::string& inner) {
    return "<article class=\"mod mod-Treffer\" data-realid=\"a1\"><h2 class=\"mod-Treffer__name\">A</h2>"
           "<div class=\"mod-AdresseKompakt__adress-text\">" +
           inner + "</div></article>";
  };
  struct Case {
    const char* name;
    std::string inner;
    std::string street, zip, city, district;
  } cases[] = {
      {"street, town, district", "Hauptstr. 5, <span class=\"x__adress__ort\">10115 Berlin</span> (Mitte)",
       "Hauptstr. 5", "10115", "Berlin", "Mitte"},
      {"town without postcode", "<span class=\"x__adress__ort\">Berlin</span>", "", "", "Berlin", ""},
      {"postcode and town across lines", "<span class=\"x__adress__ort\">\n 10115\n Berlin </span>", "",
       "10115", "Berlin", ""},
      {"distance note between street and town",
       "Hauptstr. 5, <span class=\"entfernung\">800 m</span><span class=\"x__adress__ort\">10115 "
       "Berlin</span>",
       "Hauptstr. 5", "10115", "Berlin", ""},
      {"brackets before the first span are the street's",
       "Hauptstr. 5 (Hinterhaus), <span class=\"x__adress__ort\">10115 Berlin</span>",
       "Hauptstr. 5 (Hinterhaus)", "10115", "Berlin", ""},
      {"span without its end", "Hauptstr. 5 <span class=\"x\">(Mitte)", "Hauptstr. 5", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseGelbeSeitenList(address(c.inner), kBase);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].street, c.street);
    EXPECT_EQ(got[0].zip, c.zip);
    EXPECT_EQ(got[0].city, c.city);
    EXPECT_EQ(got[0].district, c.district);
  }
}

TEST(GelbeSeitenParse, TotalAndDetailPage) {
  EXPECT_EQ(gelbeSeitenTotal(fixture("result_page.html")), 8);
  EXPECT_EQ(gelbeSeitenTotal(fixture("detail_page.html")), 0);
  EXPECT_EQ(gelbeSeitenTotal("<span id=\"loadMoreGesamtzahl\">99999999999999999999</span>"), 0);

  GelbeSeitenDetail d = parseGelbeSeitenDetail(fixture("detail_page.html"));
  EXPECT_EQ(d.email, "kontakt@zahn-schmidt.de");  // entity decoded, spaces and "?subject" dropped
  EXPECT_EQ(d.website, "https://zahn-schmidt.de/");
}

// Every pattern of the reader on a page where its lead repeats and what closes the match never
// comes: reading stays linear in the page's size.
TEST(GelbeSeitenParse, HostilePagesAreReadInLinearTime) {
  const std::string listing = R"(<article class="mod mod-Treffer" )";
  const std::string named = listing + R"(data-realid="x"><h2 class="mod-Treffer__name">N</h2>)";
  const std::string address = named + R"(<div class="mod-AdresseKompakt__adress-text">)";
  auto list = [](std::string_view page) { parseGelbeSeitenList(page, kBase); };
  auto detail = [](std::string_view page) { parseGelbeSeitenDetail(page); };
  auto total = [](std::string_view page) { gelbeSeitenTotal(page); };
  struct Case {
    const char* name;
    std::string prefix, unit, suffix;
    std::function<void(std::string_view)> parse;
  } cases[] = {
      {"listing start", "", listing + "x", "", list},
      {"identifier", listing, R"(data-realid="x )", "", list},
      {"name", listing + R"(data-realid="x")", R"(class="mod-Treffer__name">x )", "", list},
      {"category", named, R"(mod-Treffer--besteBranche">x )", "", list},
      {"rating", named, "mod-BewertungKompakt__number x ", "", list},
      {"reviews", named, "mod-BewertungKompakt__text x ", "", list},
      {"address", named, R"(mod-AdresseKompakt__adress-text">x )", "", list},
      {"town", address, "<span x __adress__ort ", "</div>", list},
      {"distance note", address, "<span entfernung>x ", "</div>", list},
      {"district", address + R"(<span class="__adress__ort">1 B</span>)", "(x ", "</div>", list},
      {"phone link", named, "<a mod-TelefonnummerKompakt__phoneNumber x ", "", list},
      {"phone in base64", named, R"(mod-TelefonnummerKompakt__phoneNumber data-prg="x )", "", list},
      {"web address", named, R"(data-webseitelink="x )", "", list},
      {"e-mail", named, "&quot;email&quot;:&quot;", "", list},
      {"total", "", R"(id="loadMoreGesamtzahl"> )", "", total},
      {"detail e-mail", "", R"(id="email_versenden" x )", "", detail},
      {"detail web address", "", R"(data-webseitelink="x )", "", detail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::expectLinear([&](size_t size) { return test::repeatedPage(c.prefix, c.unit, c.suffix, size); },
                       c.parse);
  }
}

using test::Collector;

// The directory pointed at a fake site.
class GelbeSeitenSite : public ::testing::Test {
 protected:
  Status search(const Query& q, Collector& out) { return source.Search(ctx, *client, q, out); }

  FakeSite site;
  GelbeSeiten source{SiteOptions{site.url(), {}}};
  Context ctx;
  std::unique_ptr<Client> client = NewClient(std::chrono::milliseconds(1));
};

std::string listingsHTML(int first, int count) {
  std::string out;
  for (int n = first; n < first + count; ++n) {
    out += "<article class=\"mod mod-Treffer\" data-realid=\"id-" + std::to_string(n) +
           "\">\n  <h2 class=\"mod-Treffer__name\">Firma " + std::to_string(n) + "</h2>\n</article>\n";
  }
  return out;
}

// A first page with count listings and, unless total is empty, the total note.
std::string firstPage(const std::string& total, int count) {
  std::string note = total.empty() ? "" : "<span id=\"loadMoreGesamtzahl\">" + total + "</span>";
  return "<html><body>" + note + listingsHTML(1, count) + "</body></html>";
}

std::string loadMoreReply(int first, int count) {
  return nlohmann::json{
      {"anzahlTreffer", count}, {"gesamtanzahlTreffer", 0}, {"html", listingsHTML(first, count)}}
      .dump();
}

std::string formValue(const std::string& body, const std::string& name) {
  auto v = parseQuery(body);
  return v.count(name) != 0 && !v[name].empty() ? v[name][0] : "";
}

TEST_F(GelbeSeitenSite, PagesUntilTotalMaximumOrEmptyBlock) {
  struct Case {
    const char* name;
    std::string total;  // the first page's note; empty: none
    int firstCount;
    std::vector<int> blocks;  // listings of the load-more replies, in turn
    int64_t max;
    std::vector<std::string> wantPositions;
    size_t wantHanded;
    std::vector<std::pair<int64_t, int64_t>> wantProgress;
  } cases[] = {
      {"total from the page, blocks of ten then five",
       "45",
       20,
       {10, 10, 5},
       0,
       {"21", "31", "41"},
       45,
       {{20, 45}, {30, 45}, {40, 45}, {45, 45}}},
      {"no total note: the first page is all", "", 15, {}, 0, {}, 15, {{15, 15}}},
      {"maximum reached on the first page", "45", 20, {}, 5, {}, 5, {{5, 45}}},
      {"maximum reached inside a block", "45", 20, {10, 10, 5}, 25, {"21"}, 25, {{20, 45}, {25, 45}}},
      {"empty block ends paging", "45", 20, {0}, 0, {"21"}, 20, {{20, 45}}},
      {"first page without listings", "30", 0, {}, 0, {}, 0, {{0, 30}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.on("GET", "/suche/zahnarzt/bundesweit", test::answer(200, firstPage(c.total, c.firstCount)));
    std::vector<std::string> positions;
    site.on("POST", "/ajaxsuche", [&](const SeenRequest& r, httplib::Response& res) {
      size_t i = positions.size();
      positions.push_back(formValue(r.body, "position"));
      int count = i < c.blocks.size() ? c.blocks[i] : 0;
      res.set_content(loadMoreReply(std::stoi(positions.back()), count), "application/json");
    });
    Collector out;
    EXPECT_FALSE(search({"Zahnarzt", "", c.max}, out));
    EXPECT_EQ(positions, c.wantPositions);
    ASSERT_EQ(out.added.size(), c.wantHanded);
    for (size_t i = 0; i < out.added.size(); ++i) {
      EXPECT_EQ(out.added[i].key, "de_gelbeseiten:id-" + std::to_string(i + 1));
    }
    EXPECT_EQ(out.progress, c.wantProgress);
  }
}

TEST_F(GelbeSeitenSite, RequestsCarryPathFormAndHeaders) {
  struct Case {
    std::string keyword, location;
    std::string path;  // of the first page
    std::string form;  // of the load-more call
  } cases[] = {
      {"Zahnarzt", "Köln", "/suche/zahnarzt/k%C3%B6ln",
       "WAS=Zahnarzt&WO=K%C3%B6ln&anzahl=10&position=2&sortierung=relevanz&umkreis=-1&verwandt=false"},
      {"Zahnarzt", " \t", "/suche/zahnarzt/bundesweit",
       "WAS=Zahnarzt&WO=bundesweit&anzahl=10&position=2&sortierung=relevanz&umkreis=-1&verwandt=false"},
      {"KFZ-Werkstatt", "Frankfurt am Main", "/suche/kfz-werkstatt/frankfurt%20am%20main",
       "WAS=KFZ-Werkstatt&WO=Frankfurt+am+Main&anzahl=10&position=2&sortierung=relevanz&umkreis=-1&verwandt="
       "false"},
      {"Ärzte/Zahnärzte", "MÜNCHEN", "/suche/%C3%A4rzte%2Fzahn%C3%A4rzte/m%C3%BCnchen",
       "WAS=%C3%84rzte%2FZahn%C3%A4rzte&WO=M%C3%9CNCHEN&anzahl=10&position=2&sortierung=relevanz&umkreis=-1&"
       "verwandt=false"},
      {"Bau & Co", "Halle (Saale)?", "/suche/bau%20&%20co/halle%20%28saale%29%3F",
       "WAS=Bau+%26+Co&WO=Halle+%28Saale%29%3F&anzahl=10&position=2&sortierung=relevanz&umkreis=-1&verwandt="
       "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword + " in " + c.location);
    FakeSite fresh;
    GelbeSeiten source(SiteOptions{fresh.url(), {}});
    fresh.otherwise(test::answer(200, firstPage("2", 1)));
    fresh.on("POST", "/ajaxsuche", test::answer(200, loadMoreReply(2, 0)));
    Collector out;
    EXPECT_FALSE(source.Search(ctx, *client, {c.keyword, c.location, 0}, out));

    auto seen = fresh.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, c.path);
    EXPECT_EQ(seen[0].header("Accept-Language"), "de-DE,de;q=0.9,en;q=0.6,fr;q=0.5");
    EXPECT_FALSE(seen[0].hasHeader("X-Requested-With"));
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].path, "/ajaxsuche");
    EXPECT_EQ(seen[1].body, c.form);
    EXPECT_EQ(seen[1].header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
    EXPECT_EQ(seen[1].header("X-Requested-With"), "XMLHttpRequest");
    // cpp-httplib hands the Referer header over percent-decoded.
    EXPECT_EQ(seen[1].header("Referer"), httplib::detail::decode_url(fresh.url() + c.path, false));
    EXPECT_EQ(seen[1].header("User-Agent"), seen[0].header("User-Agent"));

    // Keyword and place go on every listing as the search got them.
    ASSERT_EQ(out.added.size(), 1u);
    EXPECT_EQ(out.added[0].keyword, c.keyword);
    EXPECT_EQ(out.added[0].location, c.location);
    EXPECT_TRUE(out.logs.empty());
  }
}

TEST_F(GelbeSeitenSite, EndsWithoutErrorOnNotFoundAndOnStop) {
  site.on("GET", "/suche/zahnarzt/nirgendwo", test::answer(404, firstPage("45", 20)));
  Collector none;
  EXPECT_FALSE(search({"Zahnarzt", "Nirgendwo", 0}, none));
  EXPECT_TRUE(none.added.empty());
  EXPECT_EQ(none.progress, (std::vector<std::pair<int64_t, int64_t>>{{0, 0}}));

  // The job was stopped at the second listing: nothing more is offered, fetched or reported.
  site.on("GET", "/suche/zahnarzt/bundesweit", test::answer(200, firstPage("45", 20)));
  Collector stopping(2);
  EXPECT_FALSE(search({"Zahnarzt", "", 0}, stopping));
  EXPECT_EQ(stopping.added.size(), 2u);
  EXPECT_TRUE(stopping.progress.empty());
  EXPECT_EQ(site.requestCount(), 2u);
}

TEST_F(GelbeSeitenSite, FailuresComeBackAsErrors) {
  struct Case {
    const char* name;
    int firstStatus;
    int replyStatus;
    std::string reply;
    bool blocked;
    std::string message;  // for failures that are not blocks: how the message starts
    size_t handedBefore;
  } cases[] = {
      {"first page blocked", 403, 200, "", true, "", 0},
      {"load-more blocked", 200, 403, "", true, "", 2},
      {"load-more not JSON", 200, 200, "<html>Wartungsarbeiten</html>", false,
       "gelbeseiten: unexpected answer (", 2},
      {"load-more not an object", 200, 200, "[]", false, "gelbeseiten: unexpected answer (", 2},
      {"html is not a text", 200, 200, R"({"anzahlTreffer":1,"gesamtanzahlTreffer":9,"html":5})", false,
       "gelbeseiten: unexpected answer (", 2},
      {"count is not an integer", 200, 200, R"({"anzahlTreffer":"zehn","gesamtanzahlTreffer":9,"html":""})",
       false, "gelbeseiten: unexpected answer (", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.on("GET", "/suche/zahnarzt/bundesweit", test::answer(c.firstStatus, firstPage("9", 2)));
    site.on("POST", "/ajaxsuche", test::answer(c.replyStatus, c.reply));
    Collector out;
    Status err = search({"Zahnarzt", "", 0}, out);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->isBlocked(), c.blocked) << err->message();
    if (!c.blocked) {
      EXPECT_EQ(err->message().rfind(c.message, 0), 0u) << err->message();
    }
    EXPECT_EQ(out.added.size(), c.handedBefore);
  }
  // null counts and a missing html member are a reply without listings, not a failure
  site.on("GET", "/suche/zahnarzt/bundesweit", test::answer(200, firstPage("9", 2)));
  site.on("POST", "/ajaxsuche", test::answer(200, R"({"anzahlTreffer":null,"gesamtanzahlTreffer":null})"));
  Collector out;
  EXPECT_FALSE(search({"Zahnarzt", "", 0}, out));
  EXPECT_EQ(out.added.size(), 2u);
}

TEST_F(GelbeSeitenSite, FetchDetailFillsEmailAndMissingWebsite) {
  site.on("GET", "/gsbiz/9d3b1a70-0003", test::answer(200, fixture("detail_page.html")));
  site.on("GET", "/gsbiz/ohne-mail", test::answer(200, "<html><body>Kein Kontakt</body></html>"));
  site.on("GET", "/gsbiz/gesperrt", test::answer(403, "Access Denied"));
  struct Case {
    const char* name;
    std::string url, email, website;
    std::string wantEmail, wantWebsite;
    bool wantBlocked;
    size_t wantRequests;
  } cases[] = {
      {"both from the page", "/gsbiz/9d3b1a70-0003", "", "", "kontakt@zahn-schmidt.de",
       "https://zahn-schmidt.de/", false, 1},
      {"web address kept", "/gsbiz/9d3b1a70-0003", "", "https://eigene.de", "kontakt@zahn-schmidt.de",
       "https://eigene.de", false, 1},
      {"page without address", "/gsbiz/ohne-mail", "", "", "", "", false, 1},
      {"e-mail known: nothing sent", "/gsbiz/9d3b1a70-0003", "info@bekannt.de", "", "info@bekannt.de", "",
       false, 0},
      {"no URL: nothing sent", "", "", "", "", "", false, 0},
      {"detail page blocked", "/gsbiz/gesperrt", "", "", "", "", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = site.requestCount();
    Business b = listing(site.url(), "x", "X");
    b.url = c.url.empty() ? "" : site.url() + c.url;
    b.email = c.email;
    b.website = c.website;
    Status err = source.FetchDetail(ctx, *client, b);
    EXPECT_EQ(err && err->isBlocked(), c.wantBlocked);
    if (!c.wantBlocked) {
      EXPECT_FALSE(err);
    }
    EXPECT_EQ(b.email, c.wantEmail);
    EXPECT_EQ(b.website, c.wantWebsite);
    EXPECT_EQ(site.requestCount() - before, c.wantRequests);
  }
}

}  // namespace
}  // namespace vnl
