// The Greek directory: search addresses with Greek words, the JSON-LD reader with its numbers
// given as numbers or texts, paging by page size against a local fake of the site.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/business.h"
#include "fetch/client.h"
#include "fetch/context.h"
#include "sources/jsonld.h"
#include "sources/vrisko.h"
#include "support/collector.h"
#include "support/fake_site.h"
#include "support/growth.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using json = nlohmann::json;
using test::Collector;
using test::FakeSite;
using test::SeenRequest;

// The base given to vriskoURL and parseVrisko in the tests without a server; nothing is fetched
// from it, unlike the FakeSite address the paging tests use.
const std::string kBase = "https://www.vrisko.test";
// "οδοντίατρος" and "αθήνα", each byte of every letter escaped.
const std::string kDentist = "%CE%BF%CE%B4%CE%BF%CE%BD%CF%84%CE%AF%CE%B1%CF%84%CF%81%CE%BF%CF%82";
const std::string kAthens = "%CE%B1%CE%B8%CE%AE%CE%BD%CE%B1";

// Reads a stored page from the gr_vrisko folder under the directory named by the VNL_FIXTURES_DIR
// macro.
std::string fixture(const std::string& name) {
  return test::readFile(std::string(VNL_FIXTURES_DIR) + "/gr_vrisko/" + name);
}

// Each case gives vriskoURL a keyword, a place and a page number, and the whole address it must
// return. Page 0 adds no query, and any other page N adds "?page=N" after the closing slash, so
// page 1 already asks for the site's second page. A place that trims to nothing drops its segment.
TEST(VriskoURL, GreekWordsLowerCasedAndEscapedAsSegments) {
  struct Case {
    const char* name;
    std::string keyword, place;
    int page;
    std::string want;
  } cases[] = {
      {"keyword and place", "Οδοντίατρος", "Αθήνα", 0, kBase + "/search/" + kDentist + "/" + kAthens + "/"},
      {"page 1 is the second page", "Οδοντίατρος", "Αθήνα", 1,
       kBase + "/search/" + kDentist + "/" + kAthens + "/?page=1"},
      {"no place", "Οδοντίατρος", "", 0, kBase + "/search/" + kDentist + "/"},
      {"a place of spaces is none", "Οδοντίατρος", " \t ", 2, kBase + "/search/" + kDentist + "/?page=2"},
      // Capital sigma at the end of a word lower-cases to the final form "ς" (CF 82), inside a word to
      // "σ"; a byte-wise lower-casing would leave the Greek capitals as they are.
      {"final sigma, spaces trimmed, inner space and slash escaped", " ΟΔΟΝΤΙΑΤΡΟΣ ", "Άγιος Νικόλαος/Κρήτη",
       0,
       kBase + "/search/%CE%BF%CE%B4%CE%BF%CE%BD%CF%84%CE%B9%CE%B1%CF%84%CF%81%CE%BF%CF%82/"
               "%CE%AC%CE%B3%CE%B9%CE%BF%CF%82%20%CE%BD%CE%B9%CE%BA%CF%8C%CE%BB%CE%B1%CE%BF%CF%82%2F"
               "%CE%BA%CF%81%CE%AE%CF%84%CE%B7/"},
      {"ASCII, with the characters a segment keeps", "Zahnarzt", "Berlin & Co", 0,
       kBase + "/search/zahnarzt/berlin%20&%20co/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vriskoURL(kBase, c.keyword, c.place, c.page), c.want);
  }
}

TEST(VriskoParse, EveryFieldOfAResultPage) {
  // The three records come back in page order; the nameless item on the page is not among them.
  std::vector<Business> got = parseVrisko(fixture("result_page.html"), "https://www.vrisko.gr");
  ASSERT_EQ(got.size(), 3u);

  // The records are compared as whole businessJSON values, so every field left unset here must
  // also be empty or zero in what was parsed.
  Business a;
  a.key = "gr_vrisko:7a1b2c3d";
  a.source = "gr_vrisko";
  a.country = "GR";
  a.name = "Οδοντιατρείο Παπαδόπουλος & Υιοί";
  a.category = "Dentist";
  a.street = "Λεωφόρος Αλεξάνδρας 12";
  a.zip = "114 73";
  a.city = "Αθήνα";
  a.district = "Αμπελόκηποι";
  a.region = "Αττική";
  a.phone = "210 123 4567";  // the first of two
  a.email = "info@papadopoulos.gr";
  a.website = "https://papadopoulos.gr/";  // the social-network address before it is passed over
  a.rating = 4.5;
  a.reviews = 27;
  a.lat = 37.9928;
  a.lon = 23.7476;
  a.url = "https://www.vrisko.gr/details/7a1b2c3d/odontiatreio-papadopoulos";
  EXPECT_EQ(businessJSON(got[0]), businessJSON(a));

  // Numbers given as texts, one telephone text, a town without a district, an "@id" without "/".
  Business b;
  b.key = "gr_vrisko:b-99812";
  b.source = "gr_vrisko";
  b.country = "GR";
  b.name = "Κατασκευαστική Πειραιά";
  b.category = "Home and construction business";
  b.street = "Ακτή Μιαούλη 5";
  b.zip = "185 35";
  b.city = "Πειραιάς";
  // No district is set: the town text has no " - " to split at, so all of it becomes the city, as
  // the town-and-district cases show.
  b.region = "Αττική";
  b.phone = "210 411 2233";
  b.website = "https://www.instagram.com/kataskevastiki";  // a single text is taken as it is
  b.rating = 4.5;
  b.reviews = 12;
  b.lat = 37.942;
  b.lon = 23.6465;
  b.url = "https://www.vrisko.gr/details/b-99812";
  EXPECT_EQ(businessJSON(got[1]), businessJSON(b));

  // The nameless item is skipped; a type list ending in "LocalBusiness" gives no category.
  Business c;
  // Only key, source, country, name and url are set. parseVrisko leaves the category empty;
  // filling it with the keyword is left to the search, as the paging test checks.
  c.key = "gr_vrisko:c-301";
  c.source = "gr_vrisko";
  c.country = "GR";
  c.name = "Φαρμακείο Νίκου";
  c.url = "https://www.vrisko.gr/details/c-301";
  EXPECT_EQ(businessJSON(got[2]), businessJSON(c));
}

std::string ldScript(const std::string& graphJSON) {
  return R"(<script type="application/ld+json">)" + graphJSON + "</script>";
}

// A page with one item list of a good item and the given item.
std::string pageWith(const std::string& item) {
  // The good item comes first, so got[0] is always that item and got[1] the item under test. A
  // case that spoils the list leaves nothing, not even the good item.
  return ldScript(R"({"@graph":[{"@type":"ItemList","itemListElement":[{"item":{"name":"Good","@id":"g"}},)"
                  R"({"item":)" +
                  item + "}]}]}");
}

// The second item's members decide the outcome. Values that read as numbers but do not fit keep
// the item with that field at zero: a fractional review count, a count past 64 bits, or a rating
// past a double. Texts outside JSON's number grammar, and values of other types, make the whole
// list unreadable.
TEST(VriskoParse, NumbersAsNumbersOrTexts) {
  struct Case {
    const char* name;
    std::string members;  // of the second item, after its name
    bool kept;            // false: the whole list is dropped
    double rating, lat, lon;
    int64_t reviews;
  } cases[] = {
      {"numbers",
       R"("aggregateRating":{"ratingValue":4.5,"reviewCount":12},)"
       R"("location":{"geo":{"latitude":37.5,"longitude":-23}})",
       true, 4.5, 37.5, -23, 12},
      {"texts",
       R"("aggregateRating":{"ratingValue":"4.5","reviewCount":"12"},)"
       R"("location":{"geo":{"latitude":"37.5","longitude":"-23"}})",
       true, 4.5, 37.5, -23, 12},
      {"exponents", R"("aggregateRating":{"ratingValue":"45e-1"},"location":{"geo":{"latitude":3.75E1}})",
       true, 4.5, 37.5, 0, 0},
      {"absent and null", R"("aggregateRating":null,"location":{"geo":null})", true, 0, 0, 0, 0},
      {"a review count with a fraction is read as none", R"("aggregateRating":{"reviewCount":"12.5"})", true,
       0, 0, 0, 0},
      {"a review count number with a fraction too", R"("aggregateRating":{"reviewCount":12.0})", true, 0, 0,
       0, 0},
      {"a review count beyond 64 bits", R"("aggregateRating":{"reviewCount":"99999999999999999999"})", true,
       0, 0, 0, 0},
      {"a rating beyond a double", R"("aggregateRating":{"ratingValue":"1e999"})", true, 0, 0, 0, 0},
      {"an empty text", R"("aggregateRating":{"ratingValue":""})", false, 0, 0, 0, 0},
      {"a decimal comma", R"("location":{"geo":{"latitude":"37,5"}})", false, 0, 0, 0, 0},
      {"spaces around", R"("aggregateRating":{"reviewCount":" 12"})", false, 0, 0, 0, 0},
      {"a plus sign", R"("aggregateRating":{"ratingValue":"+4"})", false, 0, 0, 0, 0},
      {"a word", R"("aggregateRating":{"ratingValue":"NaN"})", false, 0, 0, 0, 0},
      {"a boolean", R"("aggregateRating":{"ratingValue":true})", false, 0, 0, 0, 0},
      {"a location that is a text", R"("location":"Αθήνα")", false, 0, 0, 0, 0},
      {"coordinates not under geo are not read", R"("location":{"latitude":37.5},"geo":{"latitude":1})", true,
       0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseVrisko(pageWith(R"({"name":"Second","@id":"s",)" + c.members + "}"), kBase);
    // A refused value takes the good item with it, so the result must be empty.
    if (!c.kept) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 2u);
    // The exact comparison holds because 4.5, 37.5 and -23 are exactly representable as doubles,
    // whether read from "45e-1", "4.5" or 4.5.
    EXPECT_EQ(got[1].rating, c.rating);
    EXPECT_EQ(got[1].reviews, c.reviews);
    EXPECT_EQ(got[1].lat, c.lat);
    EXPECT_EQ(got[1].lon, c.lon);
  }
}

// strOrList gives the texts of a single text, or of an array holding only texts, kept raw;
// anything else gives an empty list, including an array holding one number. The phone is the first
// entry with its ends trimmed and inner runs of spaces collapsed, so " 210  1 " becomes "210 1".
TEST(VriskoParse, TelephoneTextOrList) {
  struct Case {
    json value;
    std::vector<std::string> list;
    std::string phone;
  } cases[] = {
      {"210 1", {"210 1"}, "210 1"},
      {json::array({" 210  1 ", "697 2"}), {" 210  1 ", "697 2"}, "210 1"},
      {json::array(), {}, ""},
      {json::array({"210 1", 5}), {}, ""},
      {2101, {}, ""},
      {json::object({{"a", "b"}}), {}, ""},
      {nullptr, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(strOrList(c.value), c.list);
    // Any JSON value is accepted as a telephone: the item stays.
    json item = {{"name", "X"}, {"@id", "x"}, {"telephone", c.value}};
    // Compare the number fields above, where a value of the wrong type loses the whole list.
    auto got = parseVrisko(pageWith(item.dump()), kBase);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].phone, c.phone);
  }
}

// addressLocality is split at its first " - " with spaces on both sides. A bare hyphen stays in
// the city, and later separators stay in the district, so "Ηράκλειο - Κρήτη - Κέντρο" keeps "Κρήτη
// - Κέντρο" whole.
TEST(VriskoParse, TownAndDistrict) {
  struct Case {
    std::string locality, city, district;
  } cases[] = {
      {"Αθήνα - Αμπελόκηποι", "Αθήνα", "Αμπελόκηποι"},
      {"Αθήνα", "Αθήνα", ""},
      {"Ηράκλειο - Κρήτη - Κέντρο", "Ηράκλειο", "Κρήτη - Κέντρο"},  // at the first " - " only
      {"Αγία Παρασκευή-Κέντρο", "Αγία Παρασκευή-Κέντρο", ""},
      {" Αθήνα \u00a0-\n Πλάκα ", "Αθήνα", "Πλάκα"},  // cleaned before it is split
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locality);
    json item = {{"name", "X"}, {"@id", "x"}, {"address", {{"addressLocality", c.locality}}}};
    auto got = parseVrisko(pageWith(item.dump()), kBase);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].city, c.city);
    EXPECT_EQ(got[1].district, c.district);
  }
}

// A wrong type anywhere in one item costs every item of its list, but each ld+json script is read
// on its own. A later script's list still counts after an earlier one is spoilt or is not JSON at
// all. Only lists whose "@type" is ItemList are read, and null members count as absent.
TEST(VriskoParse, OneItemOfAnotherShapeDropsItsWholeList) {
  // Both items of the first case share this "@id" and both come back: parseVrisko itself does not
  // drop repeats.
  const std::string good = R"({"item":{"name":"Good","@id":"x/1"}})";
  const std::string list = R"({"@graph":[{"@type":"ItemList","itemListElement":[)";
  struct Case {
    const char* name;
    std::string page;
    size_t want;
  } cases[] = {
      {"all well", ldScript(list + good + "," + good + "]}]}"), 2},
      {"a number where a text belongs", pageWith(R"({"name":"X","url":5})"), 0},
      {"an address that is a text", pageWith(R"({"name":"X","address":"Αθήνα"})"), 0},
      {"a postcode that is a number", pageWith(R"({"name":"X","address":{"postalCode":11473}})"), 0},
      {"a rating that is an object", pageWith(R"({"name":"X","aggregateRating":{"ratingValue":{}}})"), 0},
      {"an entry that is not an object", ldScript(list + good + R"(,"x"]}]})"), 0},
      {"nulls count as absent", pageWith(R"({"name":"X","@id":"n","email":null,"location":null})"), 2},
      {"the other list still counts",
       ldScript(list + R"({"item":{"name":7}}]}]})") + ldScript(list + good + "]}]}"), 1},
      {"a list of another type",
       ldScript(R"({"@graph":[{"@type":"OfferCatalog","itemListElement":[)" + good + "]}]}"), 0},
      {"not JSON", ldScript(list) + ldScript(list + good + "]}]}"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseVrisko(c.page, kBase).size(), c.want);
  }
}

// Each case builds pages of growing size by repeating one unit between a prefix and a suffix, and
// expectLinear times the parse against the size. The cases are an unclosed script start, array
// nesting, many items, a long numeric text and a long telephone list.
TEST(VriskoParse, HostilePagesAreReadInLinearTime) {
  const std::string script = R"(<script type="application/ld+json">)";
  const std::string list = script + R"({"@graph":[{"@type":"ItemList","itemListElement":[)";
  struct Case {
    const char* name;
    std::string prefix, unit, suffix;
  } cases[] = {
      {"script start without an end", "", script + "x ", ""},
      {"deep nesting", script + R"({"@graph":[)", "[", "</script>"},
      {"many small items", list,
       R"({"item":{"name":"x","@id":"a/b/c","address":{"addressLocality":"a - b"}}},)", R"({}]}]}</script>)"},
      {"one long numeric text", list + R"({"item":{"name":"x","aggregateRating":{"ratingValue":"1)", "0",
       R"("}}}]}]}</script>)"},
      {"a long telephone list", list + R"({"item":{"name":"x","telephone":[)", R"("210 1",)",
       R"("2"]}}]}]}</script>)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::expectLinear([&](size_t size) { return test::repeatedPage(c.prefix, c.unit, c.suffix, size); },
                       [](std::string_view page) { parseVrisko(page, kBase); });
  }
}

// A result page with listings first..first+count-1, "@type" LocalBusiness (no category).
std::string resultPage(int first, int count) {
  std::string items;
  for (int n = first; n < first + count; ++n) {
    if (!items.empty()) items += ',';
    // Each "@id" ends in "v" and the listing's number, so every number is a distinct listing and a
    // repeated range on a later page gives known listings.
    items += R"({"item":{"@type":"LocalBusiness","@id":"https://www.vrisko.test/details/v)" +
             std::to_string(n) + R"(","name":"Επιχείρηση )" + std::to_string(n) + R"("}})";
  }
  return "<html>" + ldScript(R"({"@graph":[{"@type":"ItemList","itemListElement":[)" + items + "]}]}") +
         "</html>";
}

// Each test shares one Context and one Client built by NewClient; every Search in the test goes
// through them.
class VriskoOnFakeSite : public ::testing::Test {
 protected:
  Context ctx;
  std::unique_ptr<Client> client = NewClient(std::chrono::milliseconds(1));
};

// Paging goes on only while a page holds at least 20 listings, known ones included, and brought at
// least one new listing. A short page, a 404 or the maximum ends it without error. Progress is
// reported as (handed so far, 0) after each page read and as (handed, handed) once at the end, so
// the 404 case shows no pair for the failed page.
TEST_F(VriskoOnFakeSite, PagesWhileFullPagesBringNewListings) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> pages;  // first listing and count of pages 0, 1, ...; others 404
    // 0 means no maximum, as the cases with 0 take every listing.
    int64_t max;
    size_t wantPages;
    size_t wantHanded;
    std::vector<std::pair<int64_t, int64_t>> wantProgress;
  } cases[] = {
      {"until a short page",
       {{1, 20}, {21, 20}, {41, 5}, {46, 20}},
       0,
       3,
       45,
       {{20, 0}, {40, 0}, {45, 0}, {45, 45}}},
      {"19 listings end the paging after they are taken", {{1, 19}, {20, 20}}, 0, 1, 19, {{19, 0}, {19, 19}}},
      {"more than 20 listings go on", {{1, 25}, {26, 3}}, 0, 2, 28, {{25, 0}, {28, 0}, {28, 28}}},
      {"until a 404", {{1, 20}, {21, 20}}, 0, 3, 40, {{20, 0}, {40, 0}, {40, 40}}},
      {"a full page of known listings ends the paging",
       {{1, 20}, {1, 20}, {41, 20}},
       0,
       2,
       20,
       {{20, 0}, {20, 0}, {20, 20}}},
      {"known listings count towards a full page",
       {{1, 20}, {11, 20}, {31, 2}},
       0,
       3,
       32,
       {{20, 0}, {30, 0}, {32, 0}, {32, 32}}},
      {"maximum 10: the 11th is not handed on", {{1, 20}, {21, 20}}, 10, 1, 10, {{10, 0}, {10, 10}}},
      {"maximum 30: ends on the second page",
       {{1, 20}, {21, 20}, {41, 20}},
       30,
       2,
       30,
       {{20, 0}, {30, 0}, {30, 30}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSite site;
    Vrisko source(SiteOptions{site.url(), {}});
    const std::string path = "/search/" + kDentist + "/" + kAthens + "/";
    site.on("GET", path, [&](const SeenRequest& r, httplib::Response& res) {
      // An empty query is page 0; otherwise the number after "=" picks the entry, so "page=2"
      // serves c.pages[2].
      const size_t page = r.query.empty() ? 0 : std::stoul(r.query.substr(r.query.find('=') + 1));
      if (page >= c.pages.size()) {
        res.status = 404;
        return;
      }
      res.set_content(resultPage(c.pages[page].first, c.pages[page].second), "text/html");
    });
    Collector out;
    // A false Status means the search ended without error; a blocked search returns one that is
    // true and reports isBlocked.
    EXPECT_FALSE(source.Search(ctx, *client, {"Οδοντίατρος", "Αθήνα", c.max}, out));
    auto seen = site.requests();
    ASSERT_EQ(seen.size(), c.wantPages);
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].path, path);
      EXPECT_EQ(seen[i].query, i == 0 ? "" : "page=" + std::to_string(i));
    }
    EXPECT_EQ(out.added.size(), c.wantHanded);
    EXPECT_EQ(out.progress, c.wantProgress);
    for (const auto& b : out.added) {
      EXPECT_EQ(b.keyword, "Οδοντίατρος");
      EXPECT_EQ(b.location, "Αθήνα");
      EXPECT_EQ(b.category, "Οδοντίατρος");  // none on the page: the keyword as typed
    }
  }
}

TEST_F(VriskoOnFakeSite, StopAndBlock) {
  FakeSite site;
  Vrisko source(SiteOptions{site.url(), {}});
  const std::string path = "/search/" + kDentist + "/";
  site.on("GET", path, [](const SeenRequest& r, httplib::Response& res) {
    if (r.query.empty()) {
      res.set_content(resultPage(1, 20), "text/html");
    } else {
      res.status = 403;
      res.set_content("<title>Access Denied</title>", "text/html");
    }
  });
  // A Collector built with 3 takes three listings and then stops the search: no progress is
  // reported and the second page is never asked for.
  Collector stopping(3);
  EXPECT_FALSE(source.Search(ctx, *client, {"Οδοντίατρος", "", 0}, stopping));
  EXPECT_EQ(stopping.added.size(), 3u);
  EXPECT_TRUE(stopping.progress.empty());
  EXPECT_EQ(site.requestCount(), 1u);

  Collector blocked;
  // A new search asks for page 0 again and hands all 20 listings, so what the first call handed
  // does not count as known here. The 403 page with its Access Denied title then comes back as a
  // blocked error.
  Status err = source.Search(ctx, *client, {"Οδοντίατρος", "", 0}, blocked);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->isBlocked());
  EXPECT_EQ(blocked.added.size(), 20u);
}

}  // namespace
}  // namespace vnl
