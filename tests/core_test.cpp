// Shared records, JSON writing, text helpers, the catalogue and the build-time settings.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/business.h"
#include "core/endpoints.h"
#include "core/filter_fold.h"
#include "core/json_write.h"
#include "core/stored_listing.h"
#include "core/text.h"
#include "core/texts.h"
#include "sources/catalogue.h"

namespace vnl {
namespace {

TEST(Business, JsonHasAllMembersInOrderAndRoundTrips) {
  Business b;
  b.key = "de_gelbeseiten:1";
  b.name = "Müller <&> \"Söhne\"";
  b.rating = 4.5;
  b.reviews = 12;
  b.lat = 48.1374;
  b.lon = 0;
  std::string json = businessJSON(b);
  EXPECT_EQ(json,
            "{\"key\":\"de_gelbeseiten:1\",\"source\":\"\",\"country\":\"\","
            "\"name\":\"Müller \\u003c\\u0026\\u003e \\\"Söhne\\\"\",\"category\":\"\",\"street\":\"\","
            "\"zip\":\"\",\"city\":\"\",\"district\":\"\",\"region\":\"\",\"phone\":\"\",\"email\":\"\","
            "\"website\":\"\",\"rating\":4.5,\"reviews\":12,\"lat\":48.1374,\"lon\":0,\"url\":\"\","
            "\"keyword\":\"\",\"location\":\"\"}");
  auto back = parseBusinessArray("[" + json + "," + json + "]");
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, (std::vector<Business>{b, b}));
}

TEST(Business, ReadingAListOfListings) {
  struct Case {
    const char* json;
    bool ok;
    size_t count;
  } cases[] = {
      {"null", true, 0},
      {"[]", true, 0},
      {R"([{"key": "a", "extra": {"x": [1, {"y": 2}]}, "more": [1], "flag": true}, {"key": "b"}])", true, 2},
      {R"([{"key": "a", "name": null, "rating": null}])", true, 1},
      {R"([{"name": 3}])", false, 0},
      {R"([{"rating": "4"}])", false, 0},
      {R"([{"name": {"x": 1}}])", false, 0},
      {R"([{"reviews": true}])", false, 0},
      {R"({"key": "a"})", false, 0},
      {R"([[]])", false, 0},
      {R"([null])", false, 0},
      {R"([{"key": "a"}, 5])", false, 0},
      {R"(["a"])", false, 0},
      {R"("a")", false, 0},
      {R"([{"key": "a"}, )", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = parseBusinessArray(c.json);
    EXPECT_EQ(r.ok(), c.ok);
    if (r.ok()) {
      EXPECT_EQ(r->size(), c.count);
    }
  }
  auto r = parseBusinessArray(R"([{"key": "k", "reviews": 7, "lat": -1.5, "unknown": "x", "city": "Köln"}])");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)[0].key, "k");
  EXPECT_EQ((*r)[0].reviews, 7);
  EXPECT_EQ((*r)[0].lat, -1.5);
  EXPECT_EQ((*r)[0].city, "Köln");
}

TEST(Business, NumbersOutsideAMembersRangeBecomeZero) {
  struct Case {
    const char* member;
    double rating;
    int64_t reviews;
  } cases[] = {
      {R"("reviews": 1e300)", 0, 0},
      {R"("reviews": -1e300)", 0, 0},
      {R"("reviews": 1.8446744073709552e19)", 0, 0},
      {R"("reviews": 18446744073709551616)", 0, 0},  // beyond 64 bits: read as a float
      {R"("reviews": 10000000000000000000)", 0, 0},  // an unsigned integer above the int64 range
      {R"("reviews": 9223372036854775808.0)", 0, 0},
      {R"("reviews": 9223372036854775807)", 0, INT64_MAX},
      {R"("reviews": -9223372036854775808)", 0, INT64_MIN},
      {R"("reviews": 12.9)", 0, 12},
      {R"("reviews": -3.5)", 0, -3},
      {R"("rating": 1e300)", 1e300, 0},
      {R"("rating": -1e300)", -1e300, 0},
      {R"("rating": 18446744073709551615)", 18446744073709551615.0, 0},
      {R"("rating": -9223372036854775808)", -9223372036854775808.0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    auto r = parseBusinessArray(std::string(R"([{"key": "k", )") + c.member +
                                R"(, "lat": 1e300, "extra": [1e300], "more": -1e300, "city": "Köln"}])");
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(r->size(), 1u);
    const Business& b = (*r)[0];
    EXPECT_EQ(b.key, "k");
    EXPECT_EQ(b.rating, c.rating);
    EXPECT_EQ(b.reviews, c.reviews);
    EXPECT_EQ(b.lat, 1e300);
    EXPECT_EQ(b.city, "Köln");
  }
}

// Listings whose JSON is hard to read back: every kind of escape, scripts beyond Latin, text that
// is not UTF-8, numbers at the edges of their forms, and a listing beyond 64 KiB.
std::vector<std::pair<std::string, Business>> trickyListings() {
  std::vector<std::pair<std::string, Business>> out;
  Business all;
  all.key = "gr_vrisko:Ω1";
  all.source = "gr_vrisko";
  all.country = "GR";
  all.name = "Ταβέρνα \"Ο Νίκος\" <&> \\ back";
  all.category = "line\nbreak\ttab\rcr\bbs\fff\x01\x1f";
  all.street = "Brīvības iela 1\xe2\x80\xa8next\xe2\x80\xa9";
  all.zip = "LV-1050";
  all.city = "Rīga";
  all.district = "Žvėrynas";
  all.region = "Île-de-France";
  all.phone = "+30 210 123 4567";
  all.email = "info@example.gr";
  all.website = "https://example.gr/?a=1&b=<2>";
  all.rating = 4.5;
  all.reviews = 123;
  all.lat = 37.983810;
  all.lon = -23.727539;
  all.url = "https://www.vrisko.gr/details/Ω";
  all.keyword = "Οδοντίατρος";
  all.location = "Αθήνα";
  out.emplace_back("every member, escapes and scripts", all);
  out.emplace_back("all empty", Business{});
  Business broken;
  broken.key = "k";
  broken.name = "bad \xff byte, cut \xc3";
  broken.city = "\xed\xa0\x80 surrogate";
  out.emplace_back("not UTF-8", broken);
  Business numbers;
  numbers.key = "n";
  numbers.rating = 1e-7;
  numbers.reviews = INT64_MIN;
  numbers.lat = 1e21;
  numbers.lon = -0.000001;
  out.emplace_back("numbers at the edges of their forms", numbers);
  Business wide = all;
  for (int i = 0; i < 9000; ++i) wide.name += "Ω<\"x";
  wide.location = "after the wide member";
  out.emplace_back("beyond 64 KiB", wide);
  return out;
}

TEST(StoredListing, KeepsTheExactJSONAndEveryMemberAsTheJSONReadsBack) {
  for (const auto& [name, b] : trickyListings()) {
    SCOPED_TRACE(name);
    const std::string json = businessJSON(b);
    auto parsed = parseBusinessArray("[" + json + "]");
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    const Business& readBack = (*parsed)[0];

    ListingRef made = StoredListing::make(b);
    EXPECT_EQ(made->json(), json);
    EXPECT_EQ(made->business(), readBack);
    EXPECT_EQ(made->key(), readBack.key);
    EXPECT_EQ(made->phone(), readBack.phone);

    const std::string file = json + ",{\"key\":";  // followed by the next listing, as in a file
    size_t used = 0;
    ListingRef read;
    ASSERT_EQ(StoredListing::read(file, used, read), StoredListing::Read::ok);
    EXPECT_EQ(used, json.size());
    EXPECT_EQ(read->json(), json);
    EXPECT_EQ(read->business(), readBack);

    ListingRef copy = read;  // handles share the listing
    read = ListingRef();
    EXPECT_EQ(copy->json(), json);
  }
}

TEST(StoredListing, ReadsOnlyTheProgramsOwnFormAndWaitsForTheRest) {
  Business b = trickyListings()[0].second;
  b.name = "Café";
  const std::string json = businessJSON(b);
  const auto replaced = [&json](std::string_view from, std::string_view to) {
    std::string out = json;
    size_t at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? out : out.replace(at, from.size(), to);
  };
  struct Case {
    const char* what;
    std::string json;
  } others[] = {
      {"white space", replaced("\"name\":", "\"name\": ")},
      {"a bare HTML character", replaced("Café", "Caf<")},
      {"upper-case hex", replaced("\\u003c", "\\u003C")},
      {"an escape the program never writes", replaced("Café", "Caf\\u00e9")},
      {"an escaped slash", replaced("https:", "https:\\/")},
      {"a bare line separator", replaced("Café", "Caf\xe2\x80\xa8")},
      {"a rating not in its shortest form", replaced("\"rating\":4.5", "\"rating\":4.50")},
      {"an exponent", replaced("\"lat\":37.98381", "\"lat\":3.798381E1")},
      {"a plus sign", replaced("\"reviews\":123", "\"reviews\":+123")},
      {"a count beyond 64 bits", replaced("\"reviews\":123", "\"reviews\":99999999999999999999")},
      {"members in another order", replaced("\"source\":\"gr_vrisko\",\"country\":\"GR\"",
                                            "\"country\":\"GR\",\"source\":\"gr_vrisko\"")},
      {"a missing member", replaced(",\"district\":\"Žvėrynas\"", "")},
      {"an unknown member", replaced("}", ",\"extra\":1}")},
      {"no object", "[" + json},
  };
  for (const auto& c : others) {
    SCOPED_TRACE(c.what);
    size_t used = 0;
    ListingRef out;
    EXPECT_EQ(StoredListing::read(c.json, used, out), StoredListing::Read::other);
    EXPECT_FALSE(out);
  }
  // Cut anywhere, the listing is incomplete, never wrong: the rest of the file may follow.
  const std::string full = businessJSON(trickyListings()[0].second);
  for (size_t n = 0; n < full.size(); ++n) {
    size_t used = 0;
    ListingRef out;
    ASSERT_EQ(StoredListing::read(std::string_view(full).substr(0, n), used, out),
              StoredListing::Read::needMore)
        << "cut after " << n << " bytes";
  }
}

TEST(JsonWrite, NumbersAndTexts) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{0, "0"},
               {5, "5"},
               {-1.25, "-1.25"},
               {1e-7, "1e-7"},
               {1e21, "1e+21"},
               {123456789012, "123456789012"},
               {0.000001, "0.000001"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    appendJSONFloat(out, c.v);
    EXPECT_EQ(out, c.want);
  }
  std::string s;
  appendJSONString(s, std::string("a\nb\x01\xff\u2028", 8));
  EXPECT_EQ(s, "\"a\\nb\\u0001\\ufffd\\u2028\"");
  nlohmann::ordered_json v = {{"lang", ""}, {"autoLang", false}, {"list", nlohmann::json::array()}};
  EXPECT_EQ(writeJSON(v, 2), "{\n  \"lang\": \"\",\n  \"autoLang\": false,\n  \"list\": []\n}");
  EXPECT_EQ(writeJSON(v), "{\"lang\":\"\",\"autoLang\":false,\"list\":[]}");
}

TEST(Text, Clean) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  A&amp;B\u00a0  GmbH\n", "A&B GmbH"},
      {"", ""},
      {"\t\u3000 \u2003", ""},
      {"Caf&eacute; &#8211; &#x41;&#128;", "Café – A€"},
      {"&notit; &amp &ampx; &unknown; &#0; &#xD800; &#1114112;", "¬it; & &x; &unknown; \uFFFD \uFFFD \uFFFD"},
      {"a &# b &#x; c", "a &# b &#x; c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean(c.in), c.want);
  }
  EXPECT_EQ(trimSpace("\u00a0 x y \u2029"), "x y");
}

// The page folds with String(s).toLowerCase().normalize('NFD'), drops U+0300..U+036F, turns "ß"
// into "ss" and trims; the server must select the rows the page shows. Each expected text is what
// that script gives in Node (V8 with ICU) for the input.
TEST(FilterFold, GivesWhatThePagesScriptGives) {
  struct Case {
    std::string in, want;
  } cases[] = {
      // Accents and the sharp s.
      {"Zahnärzte", "zahnarzte"},
      {"ZAHNÄRZTE", "zahnarzte"},
      {"ZAHNARZTE", "zahnarzte"},
      {"Straße", "strasse"},
      {"STRASSE", "strasse"},
      {"ẞ", "ss"},
      {"\u1E9E\u0301", "ss"},
      {"Hauptstraße 5 10115 BERLIN", "hauptstrasse 5 10115 berlin"},
      {"Ç", "c"},
      {"e\u0327", "e"},
      {"\u212Bngström", "angstrom"},  // the Angstrom sign lower-cases to "å"
      {"ǰ", "j"},
      {"Ḁ", "a"},
      // Language-neutral lower-casing: a dotted capital I keeps its dot as a mark, which goes.
      {"İstanbul", "istanbul"},
      {"ISTANBUL", "istanbul"},
      {"\u212A", "k"},  // Kelvin sign
      // Title-case and compatibility characters: lower-cased, never decomposed (NFD, not NFKD).
      {"\u01C4", "\u01C6"},
      {"\u01C5", "\u01C6"},
      {"Ĳ", "ĳ"},
      {"\uFB03", "\uFB03"},
      {"\u216B", "\u217B"},
      {"\u24B6", "\u24D0"},
      {"Œuvre", "œuvre"},
      {"Ⅎ", "ⅎ"},
      {"\u13A0", "\uAB70"},
      {"\U00010400", "\U00010428"},
      // Greek: the final-sigma rule of full lower-casing, tonos and breathings removed.
      {"ΟΔΟΣ ΑΘΗΝΑΣ", "οδος αθηνας"},
      {"ΣΑΣ", "σας"},
      {"Σ", "σ"},
      {"1Σ", "1σ"},
      {"ΑΣ.", "ας."},
      {"ΑΣΑ", "ασα"},
      {"ΣΑΣ.ΣΑΣ", "σασ.σας"},  // "." is case-ignorable: a letter follows the first "Σ"
      {"ΟΔΟΣ\u00A0", "οδος"},
      {"ΆΝΘΟΣ", "ανθος"},
      {"ΐ", "ι"},
      {"ὈΔΥΣΣΕΎΣ", "οδυσσευς"},
      {"\u0345", ""},
      // Hangul syllables decompose into their jamo.
      {"한국", "\u1112\u1161\u11AB\u1100\u116E\u11A8"},
      // Marks outside U+0300..U+036F stay.
      {"x\u20DD", "x\u20DD"},
      // Trimming: exactly the white space of the script's trim(), after the marks are gone.
      {"\u3000 Müller\u00A0", "muller"},
      {"\uFEFFx\uFEFF", "x"},
      {" \t\n\v\f\r\u1680\u2000\u200A\u2028\u2029\u202F\u205F x \u3000", "x"},
      {" \u0301x", "x"},
      {"x \u0301", "x"},
      {"\u0085x\u0085", "\u0085x\u0085"},
      {"\u180Ex", "\u180Ex"},
      {"\u200Bx", "\u200Bx"},
      {"a\u3000b", "a\u3000b"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(filterFold(c.in), c.want);
  }
  EXPECT_EQ(filterFold("A\xFF"
                       "B"),
            "a\uFFFDb")
      << "an invalid byte becomes U+FFFD";
}

// Most texts fold through a table of code points made from ICU's own folds; a text the table does
// not cover (a capital sigma, a mark outside U+0300..U+036F, a character beyond the BMP) is folded
// by ICU whole. Both must agree for every code point: a capital sigma in front (followed by a
// space, so it is "σ" either way) sends the same text to ICU.
TEST(FilterFold, TheTableAgreesWithICUForEveryCodePoint) {
  int differ = 0;
  for (char32_t c = 0; c < 0x10000 && differ < 10; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string text = "A";
    appendUTF8(text, c);
    text += "\u0323b";  // a mark of another combining class after it
    const std::string folded = filterFold(text);
    if (filterFold("Σ " + text) != "σ " + folded) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c) << ": " << folded << " / "
                    << filterFold("Σ " + text);
      ++differ;
    }
  }
}

TEST(Texts, FallsBackToEnglishThenKey) {
  auto t = Texts::parse(R"({"fr": {"a": "A-fr", "b": ""}, "en": {"a": "A", "b": "B"}})");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->textFor("fr", "a"), "A-fr");
  EXPECT_EQ(t->textFor("fr", "b"), "B");
  EXPECT_EQ(t->textFor("", "a"), "A");
  EXPECT_EQ(t->textFor("xx", "a"), "A");
  EXPECT_EQ(t->textFor("fr", "col_country"), "col_country");
  for (const char* bad : {"{", "[]", R"({"en": []})", R"({"en": {"a": 1}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Texts::parse(bad).ok());
  }
}

TEST(Catalogue, ShapeAndLookup) {
  auto rows = allSourceInfo();
  ASSERT_EQ(rows.size(), 51u);
  EXPECT_EQ(rows.front().id, "de_gelbeseiten");
  EXPECT_EQ(rows.back().id, "lt_osm");
  for (const auto& r : rows) EXPECT_TRUE(r.ready) << r.id;
  EXPECT_EQ(rows[3].id, "mc_pagesjaunes");
  EXPECT_EQ(rows[14].id, "lt_1551");
  EXPECT_EQ(rows[15].id, "de_osm");
  EXPECT_EQ(rows[15].name, "OpenStreetMap");
  Source* de = sourceByID("de_osm");
  ASSERT_NE(de, nullptr);
  EXPECT_EQ(de->Country(), "DE");
  EXPECT_EQ(de->Lang(), "de");
  EXPECT_EQ(sourceByID("xx_none"), nullptr);
  EXPECT_EQ(sourceByID("DE_OSM"), nullptr);
}

TEST(Endpoints, OverridesAndTheirErrors) {
  Endpoints e = defaultEndpoints();
  EXPECT_EQ(e.version, "");  // the maker's service is off unless the build sets it
  ASSERT_FALSE(applyEndpointOverrides(e, R"({"de_gelbeseiten": "http://127.0.0.1:9",
      "overpass": ["http://127.0.0.1:1/a", "http://127.0.0.1:2/b", "http://127.0.0.1:3/c", "http://127.0.0.1:4/d"],
      "version": "http://127.0.0.1:5/v.json"})"));
  EXPECT_EQ(e.deGelbeseiten, "http://127.0.0.1:9");
  EXPECT_EQ(e.overpass[3], "http://127.0.0.1:4/d");
  EXPECT_EQ(e.version, "http://127.0.0.1:5/v.json");
  EXPECT_EQ(e.atHerold, defaultEndpoints().atHerold);

  for (const char* bad : {"{", "[]", R"({"overpass": ["a"]})", R"({"de_gelbeseiten": 1})",
                          R"({"de_gelbeseitn": "x"})", R"({"overpass": [1, 2, 3, 4]})"}) {
    SCOPED_TRACE(bad);
    Endpoints before = e;
    EXPECT_TRUE(applyEndpointOverrides(e, bad).has_value());
    EXPECT_EQ(e.deGelbeseiten, before.deGelbeseiten);
  }
}

}  // namespace
}  // namespace vnl
