// The Austrian directory: the reader of the page's state block, the listing reader against a
// written-out page, hostile pages, and place resolution and paging against a local fake of the site.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/business.h"
#include "fetch/client.h"
#include "fetch/context.h"
#include "fetch/url.h"
#include "sources/herold.h"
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

const std::string kBase = "https://www.herold.test";
const std::string kNiederoesterreich = "Nieder\xc3\xb6sterreich";
const std::string kOberoesterreich = "Ober\xc3\xb6sterreich";
const std::string kKaernten = "K\xc3\xa4rnten";

std::string base36(size_t n) {
  std::string out;
  do {
    out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36]);
    n /= 36;
  } while (n > 0);
  return out;
}

// The state of a result page, written the way the site writes it: every value once in "objs",
// objects referring to their values by base-36 index.
class StateBuilder {
 public:
  // Appends a value; its reference.
  std::string add(json v) {
    objs_.push_back(std::move(v));
    return base36(objs_.size() - 1);
  }
  // A listing with identifier, name and postcode.
  void listing(const std::string& sid, const std::string& name, const std::string& zip = "1010") {
    json address = {{"zip", add(json{{"name", add(zip)}})}};
    add(json{{"sid", add(sid)},
             {"name", add(name)},
             {"cryptedSid", add("c" + sid)},
             {"slug", add("s" + sid)},
             {"address", add(address)},
             {"contacts", add(json::array())}});
  }
  // A result page with this state that announces the number of pages.
  std::string page(int pages = 1) const {
    return "<html><body><p>Seite 1 / " + std::to_string(pages) + "</p><script type=\"qwik/json\">" +
           json{{"objs", objs_}}.dump() + "</script></body></html>";
  }

 private:
  json objs_ = json::array();
};

// A page of listings n = first..first+count-1 with identifiers "id<n>", names "Firma <n>" and the
// given postcode.
std::string resultPage(int first, int count, int pages, const std::string& zip = "1010") {
  StateBuilder s;
  for (int n = first; n < first + count; ++n)
    s.listing("id" + std::to_string(n), "Firma " + std::to_string(n), zip);
  return s.page(pages);
}

void expectListings(const std::vector<Business>& got, const std::vector<Business>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(businessJSON(got[i]), businessJSON(want[i])) << "listing " << i;
}

TEST(HeroldState, ReferencesAndTheValuesTheyGive) {
  json objs = json::array();
  for (int i = 0; i < 50; ++i) objs.push_back("e" + std::to_string(i));
  objs[1] = "\x01";        // the format's mark for undefined
  objs[2] = 1010;          // a postcode stored as a number
  objs[3] = 4.5;           //
  objs[4] = {{"k", "2"}};  //
  objs[5] = {"2"};         //
  objs[6] = "5";           // a text that looks like a reference
  objs[7] = true;          //
  objs[8] = nullptr;       //
  objs[9] =
      "\x1f"
      "x";                // another control character
  objs[10] = " x";        // a space is not one
  objs[11] = "4.5";       //
  objs[12] = "abc";       //
  objs[13] = 1e21;        //
  objs[14] = 1e-7;        //
  objs[15] = -0.25;       //
  objs[16] = "+2";        //
  objs[17] = "NaN";       //
  objs[18] = "";          // an empty text is a value, not a mark
  objs[19] = UINT64_MAX;  //
  objs[20] = -42;         //
  objs[21] = "1e400";     // beyond a double
  QwikState s(objs);

  struct Case {
    json value;
    int want;  // index of the element ref gives; -1 nothing, -2 the value itself
    std::string str;
    double num;
  } cases[] = {
      {"1b!", 47, "e47", 0},
      {"1B~", 47, "e47", 0},
      {"1b!~!", 47, "e47", 0},
      {"zz", -1, "", 0},  // 1295, past the end
      {"", -1, "", 0},
      {"!", -1, "", 0},
      {"-1", -1, "", 0},
      {"1c?", -1, "", 0},
      {" 1", -1, "", 0},
      {"1", -1, "", 0},
      {"9", -1, "", 0},
      {"a", 10, " x", 0},
      {"2", 2, "1010", 1010},
      {"3", 3, "4.5", 4.5},
      {"4", 4, "", 0},
      {"5", 5, "", 0},
      {"6", 6, "5", 5},  // not resolved a second time
      {"7", 7, "", 0},
      {"8", 8, "", 0},
      {"b", 11, "4.5", 4.5},
      {"c", 12, "abc", 0},
      {"d", 13, "1000000000000000000000", 1e21},
      {"e", 14, "0.0000001", 1e-7},
      {"f", 15, "-0.25", -0.25},
      {"g", 16, "+2", 2},
      {"h", 17, "NaN", 0},
      {"i", 18, "", 0},
      {"j", 19, "18446744073709551615", 18446744073709551615.0},
      {"k", 20, "-42", -42},
      {"l", 21, "1e400", 0},
      {7, -2, "7", 7},
      {2.5, -2, "2.5", 2.5},
      {nullptr, -2, "", 0},
      {json::object(), -2, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    const json* got = s.ref(&c.value);
    if (c.want == -1) {
      EXPECT_EQ(got, nullptr);
    } else if (c.want == -2) {
      EXPECT_EQ(got, &c.value);
    } else {
      EXPECT_EQ(got, &s.at(static_cast<size_t>(c.want)));
    }
    EXPECT_EQ(s.str(&c.value), c.str);
    EXPECT_EQ(s.num(&c.value), c.num);
  }
  json toObject = "4", toArray = "5";
  EXPECT_EQ(s.obj(&toObject), &s.at(4));
  EXPECT_EQ(s.arr(&toObject), nullptr);
  EXPECT_EQ(s.arr(&toArray), &s.at(5));
  EXPECT_EQ(s.obj(&toArray), nullptr);
  EXPECT_EQ(s.ref(nullptr), nullptr);
  EXPECT_EQ(s.str(nullptr), "");
}

TEST(HeroldState, PathFollowsObjectsAndLeavesTheLastValueRaw) {
  // A cycle (1 -> 1) and a text that refers to itself (4) cost one step each.
  QwikState s(json::parse(R"([{"a": "1"}, {"b": "2!", "self": "1", "n": 5}, {"c": "3"}, "leaf", "4"])"));
  const json& root = s.at(0);
  struct Case {
    const char* name;
    std::vector<std::string_view> names;
    json wantRaw;  // null: nothing
    std::string wantStr;
  } cases[] = {
      {"through two references", {"a", "b", "c"}, "3", "leaf"},
      {"a missing member", {"a", "x", "c"}, nullptr, ""},
      {"past a value that is not an object", {"a", "b", "c", "d"}, nullptr, ""},
      {"round a cycle", {"a", "self", "self", "self", "b"}, "2!", ""},
      {"a number at the end", {"a", "n"}, 5, "5"},
      {"one name: the raw member", {"a"}, "1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json* got = nullptr;
    switch (c.names.size()) {
      case 1:
        got = s.path(root, {c.names[0]});
        break;
      case 2:
        got = s.path(root, {c.names[0], c.names[1]});
        break;
      case 3:
        got = s.path(root, {c.names[0], c.names[1], c.names[2]});
        break;
      case 4:
        got = s.path(root, {c.names[0], c.names[1], c.names[2], c.names[3]});
        break;
      default:
        got = s.path(root, {c.names[0], c.names[1], c.names[2], c.names[3], c.names[4]});
    }
    if (c.wantRaw.is_null()) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(*got, c.wantRaw);
    }
    EXPECT_EQ(s.str(got), c.wantStr);
  }
  json self = "4";
  EXPECT_EQ(s.str(&self), "4");
}

TEST(HeroldState, DecodingHostileAndFlawedBlocks) {
  struct Case {
    const char* name;
    std::string block;
    std::string wantError;  // a prefix; empty: decodes
    std::vector<std::string> wantTexts;
  } cases[] = {
      {"no objs", "{}", "", {}},
      {"null objs", R"({"objs":null})", "", {}},
      {"objs not an array", R"({"objs":5})", "the state's \"objs\" is not an array", {}},
      {"not an object", "[1]", "the state is not a JSON object", {}},
      {"not JSON", R"({"objs":[1,]})", "[json.exception.parse_error.101] parse error", {}},
      {"trailing text", R"({"objs":[]} x)", "[json.exception.parse_error.101] parse error", {}},
      {"deeper than 10,000 levels",
       R"({"objs":)" + std::string(100000, '['),
       "nesting deeper than 10000 levels",
       {}},
      {"10,000 levels",
       R"({"o":)" + std::string(9999, '[') + std::string(9999, ']') + R"(,"objs":["x"]})",
       "",
       {"x"}},
      // A stray byte or an unpaired surrogate costs one character, not the page.
      {"invalid UTF-8 and unpaired surrogates",
       "{\"objs\":[\"a\xff"
       "b\",\"\\ud800x\",\"\\udc00\",\"\\ud83d\\ude00\",\"\\\\ud800\",\"\xc3\xa9\xe2\x82\"]}",
       "",
       {"a\xef\xbf\xbd"
        "b",
        "\xef\xbf\xbdx", "\xef\xbf\xbd", "\xf0\x9f\x98\x80", "\\ud800", "\xc3\xa9\xef\xbf\xbd\xef\xbf\xbd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<QwikState> got = QwikState::decode(c.block);
    if (!c.wantError.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message().rfind(c.wantError, 0), 0u) << got.error().message();
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    ASSERT_EQ(got->size(), c.wantTexts.size());
    for (size_t i = 0; i < c.wantTexts.size(); ++i) EXPECT_EQ(got->at(i), c.wantTexts[i]) << i;
  }
}

// The fixture's state holds one element per line: element i stands on line i + 6.
TEST(HeroldParse, EveryFieldOfAWrittenOutPage) {
  const std::string page = test::readFile(std::string(VNL_FIXTURES_DIR) + "/at_herold/result_page.html");
  EXPECT_EQ(heroldPageCount(page), 7);
  auto got = parseHerold(page, kBase);
  ASSERT_TRUE(got.ok()) << got.error().message();

  Business a;
  a.key = "at_herold:hx7Kq2";
  a.source = "at_herold";
  a.country = "AT";
  a.name =
      "B\xc3\xa4"
      "ckerei & Konditorei M\xc3\xbcller";  // cleaned; reached through "3!"
  a.category =
      "B\xc3\xa4"
      "ckereien";
  a.street =
      "Hauptstra\xc3\x9f"
      "e 1";
  a.zip = "1010";  // stored as a number
  a.city = "Wien";
  a.district = "Innere Stadt";  // "&nbsp;" decoded, then made a space
  a.region = "Wien";
  // Contacts in order: a blank e-mail (skipped), PHONE, MOBILE (too late), FAX, "url" (not URL),
  // the e-mail, the web site, a number and an undefined mark (neither an object).
  a.phone = "+43 1 2345678";
  a.email = "office@baeckerei-mueller.at";
  a.website = "https://www.baeckerei-mueller.at/";
  a.rating = 4.5;
  a.reviews = 12;   // 12.9 truncated
  a.lat = 48.2082;  // stored as a text
  a.lon = 16.3738;
  a.url = kBase + "/gelbe-seiten/wien/YmFlY2tlcmVp/baeckerei-mueller/";  // the address through "8~"

  // The identifier is a number; the postcode a text; no state, so the slug "oesterreich"; the
  // district is the undefined mark; the slug is referred to in upper case. Inline texts in the
  // contacts ("PHONE") are read as references like any other text, so they give nothing.
  Business b;
  b.key = "at_herold:4711";
  b.source = "at_herold";
  b.country = "AT";
  b.name = "Caf\xc3\xa9 Central";
  b.street = "Rathausplatz 2";
  b.zip = "2500";
  b.city = "Baden";
  b.phone = "0664 1234567";
  b.url = kBase + "/gelbe-seiten/oesterreich/Q2FmZQ/cafe-central/";

  // Skipped before it: A's identifier again, an undefined name, no identifier, a blank name, and an
  // element without contacts. The undefined name's identifier was never seen, so this one stays;
  // it shares A's contacts.
  Business h;
  h.key = "at_herold:nameless";
  h.source = "at_herold";
  h.country = "AT";
  h.name = "Backstube Nord";
  h.phone = a.phone;
  h.email = a.email;
  h.website = a.website;
  h.url = kBase + "/gelbe-seiten/oesterreich/QmFja3N0dWJl/backstube-nord/";

  expectListings(*got, {a, b, h});
}

TEST(HeroldParse, PagesWithoutListingsOrWithoutAReadableState) {
  struct Case {
    const char* name;
    std::string page;
    std::string wantError;  // a prefix; empty: no error and no listings
  } cases[] = {
      {"no state block", "<html><p>Seite 1 / 3</p></html>", "herold: page format changed (no qwik state)"},
      {"a state block that is not closed", "<script type=\"qwik/json\">{\"objs\":[]}",
       "herold: page format changed (no qwik state)"},
      {"an empty state block", "<script type=\"qwik/json\"></script>",
       "herold: page format changed (no qwik state)"},
      {"another script type", "<script type=\"application/json\">{\"objs\":[]}</script>",
       "herold: page format changed (no qwik state)"},
      {"not JSON", "<script type=\"qwik/json\">{objs}</script>", "herold: [json.exception.parse_error.101]"},
      {"not an object", "<script type=\"qwik/json\">[]</script>", "herold: the state is not a JSON object"},
      {"no listing in the state", "<script type=\"qwik/json\">{\"objs\":[{\"sid\":\"1\"},\"x\"]}</script>",
       ""},
      {"the first block is the one read",
       "<script type=\"qwik/json\">{\"objs\":[]}</script>" + resultPage(1, 1, 1), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseHerold(c.page, kBase);
    if (c.wantError.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_TRUE(got->empty());
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message().rfind(c.wantError, 0), 0u) << got.error().message();
    }
  }
}

TEST(HeroldParse, AStateOfManyListingsSharingTheirValuesIsReadWhole) {
  // 10,000 listings that share everything but identifier and name: far more reading per byte of
  // state than a real page, still within what the reader allows.
  StateBuilder s;
  const std::string shared[] = {
      s.add(json{{"name", s.add("Wien")}, {"slug", s.add("wien")}}),
      s.add("wien-slug"),
  };
  const std::string address = s.add(json{{"street", s.add("Ring 1")},
                                         {"zip", s.add(json{{"name", s.add("1010")}})},
                                         {"city", shared[0]},
                                         {"district", shared[0]},
                                         {"state", shared[0]}});
  const std::string contacts =
      s.add(json::array({s.add(json{{"type", s.add("PHONE")}, {"value", s.add("43 1")}}),
                         s.add(json{{"type", s.add("EMAIL")}, {"value", s.add("a@b.at")}}),
                         s.add(json{{"type", s.add("URL")}, {"value", s.add("https://b.at")}})}));
  const std::string rating = s.add(json{{"average", s.add(4.5)}, {"count", s.add(3)}});
  for (int n = 0; n < 10000; ++n) {  // as many as one page may hold
    const std::string id = s.add("id" + std::to_string(n));
    s.add(json{{"sid", id},
               {"name", id},
               {"cryptedSid", id},
               {"slug", shared[1]},
               {"industry", shared[0]},
               {"address", address},
               {"rating", rating},
               {"coordinates", rating},
               {"contacts", contacts}});
  }
  auto got = parseHerold(s.page(), kBase);
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got->size(), 10000u);
  EXPECT_EQ(got->back().name, "id9999");
  EXPECT_EQ(got->back().website, "https://b.at");
}

// A result page whose state holds the head's elements, then listings up to about size bytes, each
// with an identifier and name of its own (so none is passed over as a repeat), "contacts" referring
// to element 0, and the further members given.
std::string hostilePage(const std::vector<std::string>& head, const std::string& members, size_t size) {
  std::string page = "<script type=\"qwik/json\">{\"objs\":[";
  size_t index = 0;
  for (const auto& element : head) {
    page += element + ",";
    ++index;
  }
  while (page.size() < size) {
    const std::string id = base36(index);
    page += "\"id" + id + R"(",{"cryptedSid":")" + id + R"(","contacts":"0","sid":")" + id + R"(","name":")" +
            id + "\"" + members + "},";
    index += 2;
  }
  return page + "\"end\"]}</script>";
}

TEST(HeroldParse, HostilePagesAreReadInLinearTime) {
  const std::string open = "<script type=\"qwik/json\">{\"objs\":[";
  struct Case {
    const char* name;
    std::function<std::string(size_t)> page;
  } cases[] = {
      {"state block opened again and again, never closed",
       [](size_t size) { return test::repeatedPage("", "<script type=\"qwik/json\">", "", size); }},
      {"page count lead without its count",
       [](size_t size) { return test::repeatedPage("", "Seite 1 / ", "", size); }},
      {"state nested without end", [&](size_t size) { return test::repeatedPage(open, "[", "", size); }},
      // The reads below cost as much as the long value for every listing: without a bound on the
      // work, time (and the listings' memory) grows with the square of the page.
      {"every listing's identifier and name one long text",
       [&](size_t size) {
         return test::repeatedPage(open + "\"" + std::string(size / 2, 'x') + "\",",
                                   R"({"cryptedSid":"0","contacts":"0","sid":"0","name":"0"},)",
                                   "\"end\"]}</script>", size);
       }},
      {"every listing's street one long text",
       [](size_t size) {
         return hostilePage({"[]", R"({"street":"2"})", "\"" + std::string(size / 2, 'x') + "\""},
                            R"(,"address":"1")", size);
       }},
      {"every listing's address a long reference text",
       [](size_t size) {
         return hostilePage({"[]", R"({"street":")" + std::string(size / 2, '0') + "\"}"},
                            R"(,"address":"1")", size);
       }},
      {"every listing's contacts one long list",
       [](size_t size) {
         std::string list = "[";
         while (list.size() < size / 2) list += "\"1\",";
         // element 1: a contact of no known type, so no listing stops early
         return hostilePage({list + "\"1\"]", R"({"type":"2"})", "\"FAX\""}, "", size);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::expectLinear(c.page, [](std::string_view page) {
      (void)parseHerold(page, kBase);
      heroldPageCount(page);
    });
  }
}

TEST(HeroldText, PhonesPageCountsAndSearchAddresses) {
  struct PhoneCase {
    const char* in;
    const char* want;
  } phones[] = {
      {"43 1 2345678", "+43 1 2345678"},
      {"43 664 1234567", "+43 664 1234567"},
      {"+43 1 2345678", "+43 1 2345678"},
      {"0664 1234567", "0664 1234567"},
      {"431 2345678", "431 2345678"},
      {"43", "43"},
      {"", ""},
  };
  for (const auto& c : phones) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(formatATPhone(c.in), c.want);
  }

  struct CountCase {
    std::string page;
    int64_t want;
  } counts[] = {
      {"<p>Seite 1 / 7</p>", 7},
      {"Seite  2/12", 12},
      {"Seite 1\n/\n3", 3},
      {"Seite 1 / 0", 0},
      {"Seite 1 / 99999999999999999999", 0},
      {"Seite\xc2\xa0"
       "1 / 7",
       0},  // a no-break space is not "\s"
      {"seite 1 / 7", 0},
      {"Seite / 7 ... Seite 3 / 9", 9},
      {"", 0},
  };
  for (const auto& c : counts) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(heroldPageCount(c.page), c.want);
  }

  Herold herold(SiteOptions{kBase, {}});
  struct UrlCase {
    const char* keyword;
    std::string geo;
    int64_t page;
    std::string want;
  } urls[] = {
      {"Installateur", "", 1, "/gelbe-seiten/suche/?term=Installateur"},
      {"B\xc3\xa4"
       "cker & Konditor",
       "Wien (Stadt), Wien", 1,
       "/gelbe-seiten/suche/?geo=Wien+%28Stadt%29%2C+Wien&term=B%C3%A4cker+%26+Konditor"},
      {"Arzt", kNiederoesterreich, 2, "/gelbe-seiten/suche/?geo=Nieder%C3%B6sterreich&term=Arzt&seite=2"},
      {"", "", 12, "/gelbe-seiten/suche/?term=&seite=12"},
  };
  for (const auto& c : urls) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(herold.searchURL(c.keyword, c.geo, c.page), kBase + c.want);
  }
}

// The "geo" field of a request as sent, "(none)" when it has none.
std::string geoOf(const SeenRequest& r) {
  Values fields = parseQuery(r.query);
  if (fields.count("geo") == 0) return "(none)";
  return fields["geo"].size() == 1 ? fields["geo"][0] : "(several)";
}

std::vector<std::string> geos(const FakeSite& site) {
  std::vector<std::string> out;
  for (const auto& r : site.requests()) out.push_back(geoOf(r));
  return out;
}

// A site that answers 200 with a one-listing page for the accepted forms and 404 for the others.
void serveForms(FakeSite& site, std::vector<std::string> accepted) {
  site.on("GET", "/gelbe-seiten/suche/", [accepted](const SeenRequest& r, httplib::Response& res) {
    for (const auto& form : accepted) {
      if (geoOf(r) == form) {
        res.set_content(resultPage(1, 1, 1), "text/html");
        return;
      }
    }
    res.status = 404;
    res.set_content(resultPage(1, 1, 1), "text/html");
  });
}

TEST(HeroldGeo, CandidateFormsInOrder) {
  std::vector<std::string> nameForms = {"12345"};
  for (std::string_view state : kHeroldStates) {
    nameForms.push_back("12345 (Stadt), " + std::string(state));
    nameForms.push_back("12345, " + std::string(state));
  }
  struct Case {
    const char* place;
    std::vector<std::string> accepted;
    std::vector<std::string> wantProbes;
    HeroldGeo want;
  } cases[] = {
      {"", {"(none)"}, {"(none)"}, {}},
      {"  \xc3\x96STERREICH ", {"(none)"}, {"(none)"}, {}},
      {"Austria", {"(none)"}, {"(none)"}, {}},
      {"1010", {"Wien"}, {"Wien"}, {"Wien", "1010", false}},
      {"2500", {"Burgenland"}, {kNiederoesterreich, "Burgenland"}, {"Burgenland", "2500", false}},
      {"5020", {}, {"Salzburg", kOberoesterreich}, {"", "", true}},
      {"9020", {"Tirol"}, {kKaernten, "Tirol"}, {"Tirol", "9020", false}},
      {"0123", {"(none)"}, {}, {"", "", true}},
      {"12345", {}, nameForms, {"", "", true}},  // five digits: a name
      {"Baden, Wien", {}, {"Baden, Wien"}, {"", "", true}},
      {" Wien ", {"Wien (Stadt), Wien"}, {"Wien", "Wien (Stadt), Wien"}, {"Wien (Stadt), Wien", "", false}},
      {"Graz",
       {"Graz, Steiermark"},
       {"Graz", "Graz (Stadt), Wien", "Graz, Wien", "Graz (Stadt), " + kNiederoesterreich,
        "Graz, " + kNiederoesterreich, "Graz (Stadt), " + kOberoesterreich, "Graz, " + kOberoesterreich,
        "Graz (Stadt), Steiermark", "Graz, Steiermark"},
       {"Graz, Steiermark", "", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    FakeSite site;
    serveForms(site, c.accepted);
    Herold herold(SiteOptions{site.url(), {}});
    Context ctx;
    auto client = NewClient(std::chrono::milliseconds(1));
    auto got = herold.resolveGeo(ctx, *client, "Arzt", c.place);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->geo, c.want);
    EXPECT_EQ(geos(site), c.wantProbes);
    EXPECT_EQ(got->page.has_value(), !c.want.missing) << "the accepting answer comes back as page 1";
    for (const auto& r : site.requests()) {
      EXPECT_EQ(parseQuery(r.query)["term"], std::vector<std::string>{"Arzt"});
      EXPECT_EQ(parseQuery(r.query).count("seite"), 0u);
    }
  }
}

TEST(HeroldGeo, ResolvedPlacesAreCachedForTheInstanceUnknownOnesAreNot) {
  FakeSite site;
  serveForms(site, {"Wien (Stadt), Wien"});
  Herold herold(SiteOptions{site.url(), {}});
  Context ctx;
  auto client = NewClient(std::chrono::milliseconds(1));

  ASSERT_TRUE(herold.resolveGeo(ctx, *client, "Arzt", "Wien").ok());
  EXPECT_EQ(site.requestCount(), 2u);
  // Another spelling, another keyword, another client: the cached form without a request.
  auto again = NewClient(std::chrono::milliseconds(1));
  auto cached = herold.resolveGeo(ctx, *again, "Zahnarzt", " WIEN ");
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ(cached->geo, (HeroldGeo{"Wien (Stadt), Wien", "", false}));
  EXPECT_FALSE(cached->page.has_value());
  EXPECT_EQ(site.requestCount(), 2u);

  // Not accepted: asked again each time.
  ASSERT_TRUE(herold.resolveGeo(ctx, *client, "Arzt", "Baden, Wien")->geo.missing);
  ASSERT_TRUE(herold.resolveGeo(ctx, *client, "Arzt", "Baden, Wien")->geo.missing);
  EXPECT_EQ(site.requestCount(), 4u);

  // A refusal ends the resolution with the block, and nothing is cached.
  site.on("GET", "/gelbe-seiten/suche/", test::answer(403, "<title>Access Denied</title>"));
  for (int round = 0; round < 2; ++round) {
    auto blocked = herold.resolveGeo(ctx, *client, "Arzt", "Linz");
    ASSERT_FALSE(blocked.ok());
    EXPECT_TRUE(blocked.error().isBlocked()) << blocked.error().message();
  }
  EXPECT_EQ(site.requestCount(), 6u);
  EXPECT_EQ(geos(site).back(), "Linz");
}

// Records log parameters as well.
class LogRecorder : public Collector {
 public:
  using Collector::Collector;
  void Log(const std::string& code, const LogParams& params) override {
    Collector::Log(code, params);
    for (const auto& [name, value] : params) {
      lines.push_back(code + " " + name + "=" + std::get<std::string>(value));
    }
  }
  std::vector<std::string> lines;
};

TEST(HeroldSearch, UnknownPlaceIsLoggedAndSucceeds) {
  FakeSite site;
  serveForms(site, {});
  Herold herold(SiteOptions{site.url(), {}});
  Context ctx;
  auto client = NewClient(std::chrono::milliseconds(1));
  for (const char* place : {"0123", "Baden, Wien"}) {
    SCOPED_TRACE(place);
    LogRecorder out;
    EXPECT_FALSE(herold.Search(ctx, *client, {"Arzt", place, 0}, out));
    EXPECT_TRUE(out.added.empty());
    EXPECT_EQ(out.lines, (std::vector<std::string>{"loc_unknown loc=" + std::string(place),
                                                   "loc_unknown src=Herold Gelbe Seiten"}));
    EXPECT_EQ(out.progress, (std::vector<std::pair<int64_t, int64_t>>{{0, 0}}));
  }
}

TEST(HeroldSearch, PagingAndItsEnds) {
  using Progress = std::vector<std::pair<int64_t, int64_t>>;
  struct Case {
    const char* name;
    std::string place;
    std::vector<std::string> pages;  // page n answers pages[n-1]; beyond them 404
    int64_t max;
    size_t stopAt;
    std::vector<std::string> wantKeys;  // identifiers handed over, without "at_herold:"
    Progress wantProgress;
    std::vector<std::string> wantPageFields;  // "seite" of the requests, "" for none
    std::string wantError;
  };
  const std::string emptyState = "<script type=\"qwik/json\">{\"objs\":[]}</script>";
  std::vector<std::string> seven;
  std::vector<std::string> sevenKeys;
  Progress sevenProgress;
  for (int p = 1; p <= 7; ++p) {
    seven.push_back(resultPage(2 * p - 1, 2, 7));
    sevenKeys.push_back("id" + std::to_string(2 * p - 1));
    sevenKeys.push_back("id" + std::to_string(2 * p));
    sevenProgress.push_back({2 * p, p == 7 ? 14 : 210});
  }
  // Postcodes 1010, 1020, 1010, then on page 2 one of each.
  StateBuilder mixed1, mixed2;
  mixed1.listing("a", "A", "1010");
  mixed1.listing("b", "B", "1020");
  mixed1.listing("c", "C", "1010");
  mixed2.listing("d", "D", "1020");
  mixed2.listing("e", "E", "1010");

  const Case cases[] = {
      {"Seite 1 / 7: totals of 210 until the last page",
       "Wien",
       seven,
       0,
       0,
       sevenKeys,
       sevenProgress,
       {"", "2", "3", "4", "5", "6", "7"},
       ""},
      {"a 404 ends the paging",
       "Wien",
       {resultPage(1, 2, 3), resultPage(3, 2, 3)},
       0,
       0,
       {"id1", "id2", "id3", "id4"},
       {{2, 90}, {4, 90}},
       {"", "2", "3"},
       ""},
      {"a page without listings ends the paging",
       "Wien",
       {resultPage(1, 2, 3), emptyState, resultPage(3, 2, 3)},
       0,
       0,
       {"id1", "id2"},
       {{2, 90}},
       {"", "2"},
       ""},
      {"listings seen before are passed over",
       "Wien",
       {resultPage(1, 2, 2), resultPage(2, 2, 2)},
       0,
       0,
       {"id1", "id2", "id3"},
       {{2, 60}, {3, 3}},
       {"", "2"},
       ""},
      {"the postcode filter, with the count as total",
       "1010",
       {mixed1.page(2), mixed2.page(2)},
       0,
       0,
       {"a", "c", "e"},
       {{2, 2}, {3, 3}},
       {"", "2"},
       ""},
      {"the maximum ends the page, then the search",
       "Wien",
       {resultPage(1, 2, 3), resultPage(3, 2, 3), resultPage(5, 2, 3)},
       3,
       0,
       {"id1", "id2", "id3"},
       {{2, 90}, {3, 90}},
       {"", "2"},
       ""},
      {"a stop ends the search at once",
       "Wien",
       seven,
       0,
       3,
       {"id1", "id2", "id3"},
       {{2, 210}},
       {"", "2"},
       ""},
      {"a later page without state fails the search",
       "Wien",
       {resultPage(1, 2, 3), "<html>Wartung</html>"},
       0,
       0,
       {"id1", "id2"},
       {{2, 90}},
       {"", "2"},
       "herold: page format changed (no qwik state)"},
      {"no page count: one page",
       "Wien",
       {resultPage(1, 2, 0), resultPage(3, 2, 1)},
       0,
       0,
       {"id1", "id2"},
       {{2, 2}},
       {""},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSite site;
    site.on("GET", "/gelbe-seiten/suche/", [&](const SeenRequest& r, httplib::Response& res) {
      Values fields = parseQuery(r.query);
      size_t page = fields.count("seite") ? std::stoul(fields["seite"].at(0)) : 1;
      if (page > c.pages.size()) {
        res.status = 404;
        return;
      }
      res.set_content(c.pages[page - 1], "text/html");
    });
    Herold herold(SiteOptions{site.url(), {}});
    Context ctx;
    auto client = NewClient(std::chrono::milliseconds(1));
    Collector out(c.stopAt);
    Status err = herold.Search(ctx, *client, {"Arzt", c.place, c.max}, out);
    if (c.wantError.empty()) {
      EXPECT_FALSE(err) << err->message();
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->message(), c.wantError);
    }
    std::vector<std::string> keys;
    for (const auto& b : out.added) {
      keys.push_back(b.key.substr(std::string("at_herold:").size()));
      EXPECT_EQ(b.keyword, "Arzt");
      EXPECT_EQ(b.location, c.place);
    }
    EXPECT_EQ(keys, c.wantKeys);
    EXPECT_EQ(out.progress, c.wantProgress);
    std::vector<std::string> pageFields;
    for (const auto& r : site.requests()) {
      Values fields = parseQuery(r.query);
      EXPECT_EQ(geoOf(r), "Wien") << "the accepted form on every page";
      pageFields.push_back(fields.count("seite") ? fields["seite"].at(0) : "");
    }
    // Page 1 is the page that accepted the place: it is not fetched a second time.
    EXPECT_EQ(pageFields, c.wantPageFields);
  }
}

TEST(HeroldSearch, ACachedPlaceFetchesItsFirstPageInTheLoop) {
  FakeSite site;
  site.on("GET", "/gelbe-seiten/suche/", [&](const SeenRequest& r, httplib::Response& res) {
    if (geoOf(r) != "(none)") {
      res.status = 404;
      return;
    }
    res.set_content(resultPage(1, 2, 1), "text/html");
  });
  Herold herold(SiteOptions{site.url(), {}});
  Context ctx;
  auto client = NewClient(std::chrono::milliseconds(1));
  // Each place is probed once and its accepting answer is page 1: "" and "österreich" are two keys.
  for (const char* place : {"", "\xc3\x96sterreich"}) {
    SCOPED_TRACE(place);
    Collector out;
    EXPECT_FALSE(herold.Search(ctx, *client, {"Arzt", place, 0}, out));
    EXPECT_EQ(out.added.size(), 2u);
    EXPECT_EQ(out.progress, (std::vector<std::pair<int64_t, int64_t>>{{2, 2}}));
  }
  EXPECT_EQ(site.requestCount(), 2u);
  // Cached: no probe, page 1 is fetched once, in the paging loop.
  Collector out;
  EXPECT_FALSE(herold.Search(ctx, *client, {"Arzt", "", 0}, out));
  EXPECT_EQ(out.added.size(), 2u);
  EXPECT_EQ(site.requestCount(), 3u);
  site.on("GET", "/gelbe-seiten/suche/", test::answer(404, resultPage(1, 2, 1)));
  Collector none;
  EXPECT_FALSE(herold.Search(ctx, *client, {"Arzt", "", 0}, none));
  EXPECT_TRUE(none.added.empty());
  EXPECT_TRUE(none.progress.empty()) << "a 404 page 1 ends the paging before any report";
}

}  // namespace
}  // namespace vnl
