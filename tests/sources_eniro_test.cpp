// The Nordic directories: search addresses, the JSON-LD reader with its strict shapes, paging
// against a local fake of the site, and the detail look-up.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/business.h"
#include "fetch/client.h"
#include "fetch/context.h"
#include "sources/eniro.h"
#include "sources/jsonld.h"
#include "support/collector.h"
#include "support/fake_site.h"
#include "support/growth.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using json = nlohmann::json;
using test::FakeSite;
using test::SeenRequest;

const std::string kBase = "https://www.gulesider.test";

std::string fixture(const std::string& name) {
  return test::readFile(std::string(VNL_FIXTURES_DIR) + "/no_gulesider/" + name);
}

EniroSite norway(const std::string& base = kBase) {
  return {"no_gulesider", "NO", "nb", "Gule Sider", base, "bedrifter"};
}

TEST(EniroSearchURL, WordsLowerCasedEscapedAndJoined) {
  Eniro no(norway());
  Eniro se({"se_eniro", "SE", "sv", "Eniro", "https://www.eniro.test", "f\xc3\xb6retag"});
  struct Case {
    const Eniro& source;
    std::string keyword, place;
    int page;
    std::string want;
  } cases[] = {
      {no, "Tannlege", "Oslo", 1, kBase + "/tannlege+oslo/bedrifter"},
      {no, "Tannlege", "Oslo", 3, kBase + "/tannlege+oslo/bedrifter/3"},
      {no, "Tannlege", "", 1, kBase + "/tannlege/bedrifter"},
      {no, "R\xc3\x98rlegger", " Bergen\tsentrum ", 2, kBase + "/r%C3%B8rlegger+bergen+sentrum/bedrifter/2"},
      {no, "Bil & b\xc3\xa5t/AS", "", 1, kBase + "/bil+&+b%C3%A5t%2Fas/bedrifter"},
      {se, "Tandl\xc3\xa4kare", "Malm\xc3\xb6", 1,
       "https://www.eniro.test/tandl%C3%A4kare+malm%C3%B6/f%C3%B6retag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.source.searchURL(c.keyword, c.place, c.page), c.want);
  }
}

TEST(EniroParse, EveryFieldOfTheItemList) {
  std::vector<Business> got = Eniro(norway()).parse(fixture("result_page.html"));
  ASSERT_EQ(got.size(), 3u);

  Business a;
  a.key = "no_gulesider:100234567";
  a.source = "no_gulesider";
  a.country = "NO";
  a.name = "Tannlege Hansen & S\xc3\xb8nn AS";
  a.category = "Dentist";
  a.street = "Karl Johans gate 12";
  a.zip = "0154";
  a.city = "Oslo";
  a.region = "Oslo";
  a.phone = "22 33 44 55";
  a.email = "post@tannlege-hansen.no";
  a.website = "https://tannlege-hansen.no/";
  a.rating = 4.5;
  a.reviews = 27;
  a.lat = 59.9127;
  a.lon = 10.7461;
  a.url = kBase + "/tannlege-hansen/100234567/bedrift";
  EXPECT_EQ(businessJSON(got[0]), businessJSON(a));

  EXPECT_EQ(got[1].key, "no_gulesider:200345678");
  EXPECT_EQ(got[1].category, "Home and construction business");
  EXPECT_EQ(got[1].website, "https://www.instagram.com/byggmesterberg");   // a single text is taken as it is
  EXPECT_EQ(got[2].key, "no_gulesider:" + kBase + "/profil/uten-nummer");  // no number: the whole address
  EXPECT_EQ(got[2].category, "");

  // The Danish and Swedish listing words give the number too.
  Eniro dk({"dk_krak", "DK", "da", "Krak", "https://www.krak.test", "firmaer"});
  std::string page =
      R"(<script type="application/ld+json">{"@graph":[{"@type":"ItemList","itemListElement":[)"
      R"({"item":{"name":"A","url":"https://www.krak.test/a/4711/firma"}},)"
      R"({"item":{"name":"B","url":"https://www.krak.test/b/815/f\u00f6retag"}}]}]}</script>)";
  auto dkGot = dk.parse(page);
  ASSERT_EQ(dkGot.size(), 2u);
  EXPECT_EQ(dkGot[0].key, "dk_krak:4711");
  EXPECT_EQ(dkGot[1].key, "dk_krak:815");
}

std::string ldScript(const std::string& graphJSON) {
  return R"(<script type="application/ld+json">)" + graphJSON + "</script>";
}

std::string itemList(const std::string& items) {
  return R"({"@graph":[{"@type":"ItemList","itemListElement":[)" + items + "]}]}";
}

TEST(EniroParse, OneWronglyTypedItemDropsItsWholeList) {
  const std::string good = R"({"item":{"name":"Good","url":"/1/bedrift"}})";
  struct Case {
    const char* name;
    std::string page;
    size_t want;
  } cases[] = {
      {"all well", ldScript(itemList(good + "," + good)), 2},
      {"a number where a text belongs", ldScript(itemList(good + R"(,{"item":{"name":5}})")), 0},
      {"a text where a number belongs",
       ldScript(itemList(good + R"(,{"item":{"name":"X","geo":{"latitude":"59.9"}}})")), 0},
      {"a fraction where an integer belongs",
       ldScript(itemList(good + R"(,{"item":{"name":"X","aggregateRating":{"ratingCount":4.5}}})")), 0},
      {"an address that is a text", ldScript(itemList(good + R"(,{"item":{"name":"X","address":"Oslo"}})")),
       0},
      {"an entry that is not an object", ldScript(itemList(good + R"(,"x")")), 0},
      {"nulls count as absent",
       ldScript(itemList(good + R"(,{"item":{"name":"X","geo":null,"email":null}},null)")), 2},
      {"the other list still counts", ldScript(itemList(R"({"item":{"name":7}})")) + ldScript(itemList(good)),
       1},
      {"a list of another type",
       ldScript(R"({"@graph":[{"@type":"OfferCatalog","itemListElement":[)" + good + "]}]}"), 0},
      {"@graph not a list", ldScript(R"({"@graph":{"@type":"ItemList"}})"), 0},
      {"not JSON", ldScript("{\"@graph\":[") + ldScript(itemList(good)), 1},
  };
  Eniro no(norway());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(no.parse(c.page).size(), c.want);
  }
}

TEST(JsonLd, TypeLabelsAndSameAs) {
  struct Label {
    json type;
    std::string want;
  } labels[] = {
      {"Plumber", "Plumber"},
      {"HomeAndConstructionBusiness", "Home and construction business"},
      {json::array({"LocalBusiness", "Dentist"}), "Dentist"},
      {json::array({"Dentist", 5}), ""},
      {"LocalBusiness", ""},
      {"Organization", ""},
      {"", ""},
      {5, ""},
      {"ATMService", "Atmservice"},
  };
  for (const auto& c : labels) {
    SCOPED_TRACE(c.type.dump());
    EXPECT_EQ(schemaTypeLabel(c.type), c.want);
  }
  struct Same {
    json value;
    std::string want;
  } sames[] = {
      {"https://www.facebook.com/x", "https://www.facebook.com/x"},
      {json::array({"https://www.facebook.com/x", "https://firma.no/"}), "https://firma.no/"},
      {json::array({5, "https://no.linkedin.com/x", "https://www.instagram.com/x", "https://b.no"}),
       "https://b.no"},
      {json::array({"https://www.facebook.com/x"}), ""},
      {json::object(), ""},
  };
  for (const auto& c : sames) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(firstSameAs(c.value), c.want);
  }
}

using test::Collector;

// A result page with listings first..first+count-1 and, when total is not empty, the hit count.
std::string resultPage(int first, int count, const std::string& total = "") {
  std::string items;
  for (int n = first; n < first + count; ++n) {
    if (!items.empty()) items += ',';
    items += R"({"item":{"name":"Firma )" + std::to_string(n) + R"(","url":"https://x/f/)" +
             std::to_string(n) + R"(/bedrift"}})";
  }
  std::string hits = total.empty() ? "" : R"(<script>{"hits":{"companies":)" + total + "}}</script>";
  return "<html>" + hits + ldScript(itemList(items)) + "</html>";
}

class EniroOnFakeSite : public ::testing::Test {
 protected:
  Status search(const Query& q, Collector& out) { return source.Search(ctx, *client, q, out); }

  FakeSite site;
  Eniro source{norway(site.url())};
  Context ctx;
  std::unique_ptr<Client> client = NewClient(std::chrono::milliseconds(1));
};

TEST_F(EniroOnFakeSite, PagesUntilShortPageTotalNoNewKeysOrMaximum) {
  struct Case {
    const char* name;
    std::string total;
    std::vector<std::pair<int, int>> pages;  // first listing and count of pages 1, 2, ...; others 404
    int64_t max;
    size_t wantPages;
    size_t wantHanded;
    std::vector<std::pair<int64_t, int64_t>> wantProgress;
  } cases[] = {
      {"total 60: three pages",
       "60",
       {{1, 25}, {26, 25}, {51, 25}, {76, 25}},
       0,
       3,
       75,
       {{25, 60}, {50, 60}, {75, 60}, {75, 75}}},
      {"no total: until a short page",
       "",
       {{1, 25}, {26, 25}, {51, 3}},
       0,
       3,
       53,
       {{25, 0}, {50, 0}, {53, 0}, {53, 53}}},
      {"no total: until a 404", "", {{1, 25}, {26, 25}}, 0, 3, 50, {{25, 0}, {50, 0}, {50, 50}}},
      {"a full page of known keys ends the paging",
       "",
       {{1, 25}, {1, 25}, {51, 25}},
       0,
       2,
       25,
       {{25, 0}, {25, 0}, {25, 25}}},
      {"maximum 10: one page", "", {{1, 25}, {26, 25}}, 10, 1, 10, {{10, 0}, {10, 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSite fresh;
    Eniro source(norway(fresh.url()));
    fresh.otherwise([&](const SeenRequest& r, httplib::Response& res) {
      std::string path = r.path;
      size_t page = 1;
      if (path != "/tannlege+oslo/bedrifter") page = std::stoul(path.substr(path.rfind('/') + 1));
      if (page > c.pages.size()) {
        res.status = 404;
        return;
      }
      auto [first, count] = c.pages[page - 1];
      res.set_content(resultPage(first, count, page == 1 ? c.total : ""), "text/html");
    });
    Collector out;
    EXPECT_FALSE(source.Search(ctx, *client, {"Tannlege", "Oslo", c.max}, out));
    auto seen = fresh.requests();
    ASSERT_EQ(seen.size(), c.wantPages);
    for (size_t i = 1; i < seen.size(); ++i)
      EXPECT_EQ(seen[i].path, "/tannlege+oslo/bedrifter/" + std::to_string(i + 1));
    EXPECT_EQ(out.added.size(), c.wantHanded);
    EXPECT_EQ(out.progress, c.wantProgress);
    for (const auto& b : out.added) {
      EXPECT_EQ(b.keyword, "Tannlege");
      EXPECT_EQ(b.location, "Oslo");
    }
  }
}

TEST_F(EniroOnFakeSite, StopAndBlock) {
  site.on("GET", "/tannlege/bedrifter", test::answer(200, resultPage(1, 25)));
  Collector stopping(3);
  EXPECT_FALSE(search({"Tannlege", "", 0}, stopping));
  EXPECT_EQ(stopping.added.size(), 3u);
  EXPECT_TRUE(stopping.progress.empty());
  EXPECT_EQ(site.requestCount(), 1u);

  site.on("GET", "/tannlege/bedrifter/2", test::answer(403, "<title>Access Denied</title>"));
  Collector blocked;
  Status err = search({"Tannlege", "", 0}, blocked);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->isBlocked());
  EXPECT_EQ(blocked.added.size(), 25u);
}

TEST_F(EniroOnFakeSite, FetchDetailFillsFromTheBusinessRecord) {
  site.on("GET", "/tannlege-hansen/100234567/bedrift", test::answer(200, fixture("detail_page.html")));
  struct Case {
    const char* name;
    std::string url, website, email, phone;
    std::string wantWebsite, wantEmail, wantPhone;
    size_t wantRequests;
  } cases[] = {
      {"all three from the #business record", "/tannlege-hansen/100234567/bedrift", "", "", "",
       "https://tannlege-hansen.no/", "post@tannlege-hansen.no", "22 33 44 55", 1},
      {"known values stay", "/tannlege-hansen/100234567/bedrift", "", "a@b.no", "1",
       "https://tannlege-hansen.no/", "a@b.no", "1", 1},
      {"web site and e-mail known: nothing sent", "/tannlege-hansen/100234567/bedrift", "https://w.no",
       "a@b.no", "", "https://w.no", "a@b.no", "", 0},
      {"no URL: nothing sent", "", "", "", "", "", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = site.requestCount();
    Business b;
    b.url = c.url.empty() ? "" : site.url() + c.url;
    b.website = c.website;
    b.email = c.email;
    b.phone = c.phone;
    EXPECT_FALSE(source.FetchDetail(ctx, *client, b));
    EXPECT_EQ(b.website, c.wantWebsite);
    EXPECT_EQ(b.email, c.wantEmail);
    EXPECT_EQ(b.phone, c.wantPhone);
    EXPECT_EQ(site.requestCount() - before, c.wantRequests);
  }
}

TEST(EniroParse, HostilePagesAreReadInLinearTime) {
  Eniro no(norway());
  const std::string script = R"(<script type="application/ld+json">)";
  struct Case {
    const char* name;
    std::string prefix, unit;
  } cases[] = {
      {"script start without an end", "", script + "x "},
      {"hit count lead", "", R"(hits\":{\"companies\": )"},
      {"deep nesting", script + R"({"@graph":[)", "["},
      {"many items in one list", script + R"({"@graph":[{"@type":"ItemList","itemListElement":[)",
       R"({"item":{"name":"x","url":"/1/bedrift","address":{"addressLocality":"Oslo"}}},)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::expectLinear([&](size_t size) { return test::repeatedPage(c.prefix, c.unit, "</script>", size); },
                       [&](std::string_view page) {
                         no.parse(page);
                         eniroHits(page);
                       });
  }
}

}  // namespace
}  // namespace vnl
