// The French directory and its Monaco instance: search addresses, the listing and detail readers
// on written-out pages, the postcode and phone rules, and searches against a local fake of the
// site with its detail pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/business.h"
#include "fetch/client.h"
#include "fetch/context.h"
#include "fetch/url.h"
#include "sources/pagesjaunes.h"
#include "support/collector.h"
#include "support/fake_site.h"
#include "support/growth.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using test::Collector;
using test::FakeSite;
using test::SeenRequest;

// Detail addresses are built from this base as base plus "/pros/" plus the listing number, which
// is how listing() below forms the expected url.
const std::string kBase = "https://www.pagesjaunes.test";

// Reads a saved page from the fr_pagesjaunes folder under the fixtures directory that the build
// passes in as VNL_FIXTURES_DIR.
std::string fixture(const std::string& name) {
  return test::readFile(std::string(VNL_FIXTURES_DIR) + "/fr_pagesjaunes/" + name);
}

// The query fields come out sorted by name (ou, then page, then quoiqui), and page is left out on
// page 1. Spaces become '+'. The characters '&', '/', '=', '?' and every UTF-8 byte are
// percent-encoded with upper-case hex, so a keyword with " & " becomes "+%26+".
TEST(PagesJaunesSearchURL, FieldsInNameOrderPageFromTwoOn) {
  struct Case {
    std::string keyword, place;
    int64_t page;
    std::string want;
  } cases[] = {
      {"plombier", "Paris", 1, kBase + "/annuaire/chercherlespros?ou=Paris&quoiqui=plombier"},
      {"plombier", "Paris", 2, kBase + "/annuaire/chercherlespros?ou=Paris&page=2&quoiqui=plombier"},
      {"Plombier Chauffagiste", "Aix en Provence", 12,
       kBase + "/annuaire/chercherlespros?ou=Aix+en+Provence&page=12&quoiqui=Plombier+Chauffagiste"},
      {"B\xc3\xa2timent & r\xc3\xa9novation/toiture", "\xc3\x89vry", 1,
       kBase + "/annuaire/chercherlespros?ou=%C3%89vry&quoiqui=B%C3%A2timent+%26+r%C3%A9novation%2Ftoiture"},
      {"a=b?c", "France", 1, kBase + "/annuaire/chercherlespros?ou=France&quoiqui=a%3Db%3Fc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(pjSearchURL(kBase, c.keyword, c.place, c.page), c.want);
  }
}

// Expected French listing with only the fields every listing gets: key "fr_pagesjaunes:" plus the
// number, the French source and country, the name, and the detail url. Each case then sets just
// the fields its markup should yield; the rest stay at their defaults so the JSON comparison also
// proves they stay empty.
Business listing(const std::string& number, const std::string& name) {
  Business b;
  b.key = "fr_pagesjaunes:" + number;
  b.source = "fr_pagesjaunes";
  b.country = "FR";
  b.name = name;
  b.url = kBase + "/pros/" + number;
  return b;
}

// The place "Bordeaux" matters: it becomes the town of every listing whose address names none.
// Listing 1005 has no name and is dropped, so five listings are expected.
TEST(PagesJaunesParse, EveryFieldOfTheTrickyListings) {
  auto got = parsePagesJaunesList(fixture("result_page.html"), "Bordeaux", kBase);
  std::vector<Business> want;

  // Name across lines with markup and an entity; category with a count of further activities;
  // street with a comma before a Paris postcode; rating with a decimal comma.
  Business b = listing("1001", "Plomberie Dupont & Fils");
  // Categories are cut at the trailing count of further activities and get an upper-case first
  // letter, as the category rules test below shows case by case.
  b.category = "Plombiers";
  b.street = "12 rue de Rivoli";
  b.zip = "75001";
  b.city = "Paris";
  b.rating = 4.5;
  b.reviews = 12;
  b.website = "https://www.plomberie-dupont.fr";
  want.push_back(b);

  // A category starting with an escaped non-ASCII letter; a Lyon postcode without a town.
  b = listing("1002", "\xc3\x89lectricit\xc3\xa9 Bellecour");
  b.category = "\xc3\x89lectriciens";
  b.street = "3 place Bellecour";
  b.zip = "69002";
  b.city = "Lyon";
  b.website = "http://elec-lyon.example/?a=1&b=2";
  want.push_back(b);

  // A postcode outside the town rules: the search's place; a rating that does not read.
  b = listing("1003", "Menuiserie Garonne");
  b.street = "Zone artisanale";
  b.zip = "33000";
  b.city = "Bordeaux";
  b.reviews = 7;
  want.push_back(b);

  // A Monaco postcode: Monaco's key, source and country, the same address on the site.
  b = listing("1004", "Plomberie Mon\xc3\xa9gasque");
  // The Monaco postcode moves the listing to the Monaco key, source and country even though this
  // page was read with no Monaco choice at all; the url keeps the same base, since both share the
  // site.
  b.key = "mc_pagesjaunes:1004";
  b.source = "mc_pagesjaunes";
  b.country = "MC";
  b.category = "Plombiers";
  b.street = "2 boulevard des Moulins";
  b.zip = "98000";
  b.city = "Monaco";
  b.rating = 5;
  want.push_back(b);

  // 1005 has no name. An address without a postcode is all street; the place gives the town.
  // The advertisement after it ("bi-encart") starts no listing.
  b = listing("1006", "Serrurerie du Centre");
  b.street = "Centre commercial Les Halles";
  b.city = "Bordeaux";
  want.push_back(b);

  // Asserting the size first keeps the indexed loop below inside both vectors.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].key);
    EXPECT_EQ(businessJSON(got[i]), businessJSON(want[i]));
  }
  // The hit count is read from the same fixture as the listings.
  EXPECT_EQ(pagesJaunesTotal(fixture("result_page.html")), 1234);
}

// The search's place gives a town only when it names one. Pure digits ("33000"), the word France
// in any letter case, and an empty place all give no town, while "France Sud" is more than the
// country and is kept whole.
TEST(PagesJaunesParse, TownFromThePlaceOnlyWhenItNamesOne) {
  struct Case {
    std::string place, want;
  } cases[] = {
      {"Bordeaux", "Bordeaux"}, {"33000", ""}, {"France", ""},
      {"fRANCE", ""},           {"", ""},      {"France Sud", "France Sud"},
  };
  const std::string page = fixture("result_page.html");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    auto got = parsePagesJaunesList(page, c.place, kBase);
    ASSERT_EQ(got.size(), 5u);
    // Index 2 is listing 1003, whose postcode 33000 has no town rule, and index 4 is listing 1006,
    // which has no postcode; index 1 gets Lyon from its postcode whatever the place is.
    EXPECT_EQ(got[2].city, c.want);  // 33000, no town
    EXPECT_EQ(got[4].city, c.want);  // no postcode
    EXPECT_EQ(got[1].city, "Lyon");
  }
}

// 98000 gives Monaco, 75xxx Paris, 13008 Marseille and 69003 Lyon. 69100 and 13100 fall outside
// those towns and so take the place, as does an empty postcode. Places that are digits, the
// country or empty give an empty town, while "06 Nice" is kept. Even the short "980" gives Monaco.
TEST(PagesJaunesParse, CityFromFrenchZip) {
  struct Case {
    std::string zip, place, want;
  } cases[] = {
      {"98000", "Nice", "Monaco"},
      {"75016", "Nice", "Paris"},
      {"69003", "Nice", "Lyon"},
      {"69100", "Nice", "Nice"},
      {"13008", "Nice", "Marseille"},
      {"13100", "Aix", "Aix"},
      {"", "Nice", "Nice"},
      {"06000", "06", ""},
      {"06000", "FRANCE", ""},
      {"06000", "", ""},
      {"06000", "06 Nice", "06 Nice"},
      {"980", "", "Monaco"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zip + " / " + c.place);
    EXPECT_EQ(cityFromFrenchZip(c.zip, c.place), c.want);
  }
}

// A listing with the given inner markup.
std::string oneListing(const std::string& inner) {
  // Listing number 7 named "Pro" wrapped around the given markup, so each case checks a single
  // field on its own.
  return R"(<li id="bi-7" class="bi"><h3 class="bi-denomination-title">Pro</h3>)" + inner + "</li>";
}

// The place is "Nice", so any case whose address yields no town expects Nice. Only the trailing "
// +N" count is cut, so an inner " + " and a leading "+" stay. The upper-case first letter also
// works past ASCII (the Greek case). The first group of exactly five digits standing alone is the
// postcode: the text before it, without its comma, is the street and the text after it the town,
// which is why "BP 12345 13001 Marseille" gives street "BP" and town "13001 Marseille". An address
// is read only when a <span follows it inside the link.
TEST(PagesJaunesParse, CategoryAndAddressRules) {
  struct Case {
    const char* name;
    std::string inner;
    std::string category, street, zip, city;
  } cases[] = {
      {"further activities cut", R"(<span class="bi-activity-unit">plombiers +3 autres</span>)", "Plombiers",
       "", "", "Nice"},
      {"only the last count goes", R"(<span class="bi-activity-unit">plomberie + chauffage +2 autres</span>)",
       "Plomberie + chauffage", "", "", "Nice"},
      {"markup inside", R"(<span class="bi-activity-unit x"><b>chauffagistes</b> +1</span>)", "Chauffagistes",
       "", "", "Nice"},
      {"a Greek first letter",
       "<span class=\"bi-activity-unit\">\xce\xb9\xce\xb1\xcf\x84\xcf\x81\xce\xbf\xce\xaf</span>",
       "\xce\x99\xce\xb1\xcf\x84\xcf\x81\xce\xbf\xce\xaf", "", "", "Nice"},
      {"a plus sign without a space before it stays", R"(<span class="bi-activity-unit">+ services</span>)",
       "+ services", "", "", "Nice"},
      {"street, comma, Paris postcode and town",
       R"(<a class="bi-adresse-link">12 rue de la Paix, 75002 Paris<span></span></a>)", "",
       "12 rue de la Paix", "75002", "Paris"},
      {"only a Monaco postcode", R"(<a class="bi-adresse-link">98000<span></span></a>)", "", "", "98000",
       "Monaco"},
      {"the first five digits standing alone are the postcode",
       R"(<a class="bi-adresse-link">BP 12345 13001 Marseille<span></span></a>)", "", "BP", "12345",
       "13001 Marseille"},
      {"four digits are no postcode", R"(<a class="bi-adresse-link">Quai 1234<span></span></a>)", "",
       "Quai 1234", "", "Nice"},
      {"no span after the address: no address", R"(<a class="bi-adresse-link">1 rue X, 75001 Paris</a>)", "",
       "", "", "Nice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parsePagesJaunesList(oneListing(c.inner), "Nice", kBase);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].category, c.category);
    EXPECT_EQ(got[0].street, c.street);
    EXPECT_EQ(got[0].zip, c.zip);
    EXPECT_EQ(got[0].city, c.city);
  }
}

// A listing starts at an li whose id is "bi-" plus digits and whose class list begins with the
// word "bi". A class such as "bi-pub" starts nothing, so its markup stays part of the listing
// before it, and that listing keeps its own first name. A listing whose heading lacks the name
// class is dropped instead of taking the next listing's name.
TEST(PagesJaunesParse, ListingStartsAndTheirNumbers) {
  struct Case {
    const char* name;
    std::string page;
    std::vector<std::string> wantKeys;
  } cases[] = {
      {"class bi alone or with others",
       R"(<li id="bi-1" class="bi"><h3 class="bi-denomination-title">A</h3><li id="bi-2" class="bi pro">)"
       R"(<h3 class="bi-denomination-title">B</h3>)",
       {"fr_pagesjaunes:1", "fr_pagesjaunes:2"}},
      {"another class is part of the listing before",
       R"(<li id="bi-1" class="bi"><h3 class="bi-denomination-title">A</h3><li id="bi-2" class="bi-pub">)"
       R"(<h3 class="bi-denomination-title">B</h3>)",
       {"fr_pagesjaunes:1"}},
      {"a number is needed", R"(<li id="bi-x1" class="bi"><h3 class="bi-denomination-title">A</h3>)", {}},
      {"a name in a later listing is not borrowed",
       R"(<li id="bi-1" class="bi"><h3>A</h3><li id="bi-2" class="bi"><h3 class="bi-denomination-title">B</h3>)",
       {"fr_pagesjaunes:2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> keys;
    // An empty place, so no town is filled in from it.
    for (const auto& b : parsePagesJaunesList(c.page, "", kBase)) keys.push_back(b.key);
    EXPECT_EQ(keys, c.wantKeys);
  }
}

// The rating takes a decimal comma or point with spaces around it; "4.0.1" does not read and
// leaves 0. The review count is read from "(N avis)" only when the digits follow the parenthesis
// directly, so "( 4 avis)" gives 0, and a count too large for int64 also gives 0. The website is
// the base64 value of the url field in a data-pjlb attribute written with &quot; escapes. The
// raw-quote form or a value that is not base64 gives nothing, while the class may share its list
// and other attributes may come before it.
TEST(PagesJaunesParse, RatingReviewsAndWebsite) {
  struct Case {
    const char* name;
    std::string inner;
    double rating;
    int64_t reviews;
    std::string website;
  } cases[] = {
      {"comma", R"(<span class="note_moyenne"> 3,7</span><span class="bi-rating">( 4 avis)</span>)", 3.7, 0,
       ""},
      {"point and count", R"(<span class="note_moyenne">4.0</span><span class="bi-rating">(15 avis)</span>)",
       4, 15, ""},
      {"two points", R"(<span class="note_moyenne">4.0.1</span>)", 0, 0, ""},
      {"a count too large", R"(<span class="bi-rating">(99999999999999999999)</span>)", 0, 0, ""},
      {"web address that is not base64",
       R"(<a class="bi-website" data-pjlb="{&quot;url&quot;:&quot;not base64!&quot;}">)", 0, 0, ""},
      {"web address in the other quotes", R"(<a class="bi-website" data-pjlb='{"url":"aHR0cHM6Ly94LmZy"}'>)",
       0, 0, ""},
      {"web address",
       R"(<a data-x="1" class="pj bi-website" data-pjlb="{&quot;url&quot;:&quot;aHR0cHM6Ly94LmZy&quot;}">)",
       0, 0, "https://x.fr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parsePagesJaunesList(oneListing(c.inner), "", kBase);
    ASSERT_EQ(got.size(), 1u);
    // Exact equality on doubles holds here because each expected rating is compared against a
    // value parsed from the same short decimal text.
    EXPECT_EQ(got[0].rating, c.rating);
    EXPECT_EQ(got[0].reviews, c.reviews);
    EXPECT_EQ(got[0].website, c.website);
  }
}

// Digits of the count are joined across UTF-8 no-break spaces, points, spaces and newlines. The
// &nbsp; entity is not crossed and gives 0, as do words, a count too large for int64, and a page
// without the count.
TEST(PagesJaunesParse, TotalDigitsWhateverTheSeparator) {
  struct Case {
    std::string page;
    int64_t want;
  } cases[] = {
      {"<span id=\"SEL-nbresultat\">1\xc2\xa0"
       "234</span>",
       1234},
      {R"(<span id="SEL-nbresultat">1.234</span>)", 1234},
      {"<span id=\"SEL-nbresultat\">\n  1 234 </span>", 1234},
      {R"(<span id="SEL-nbresultat">57</span>)", 57},
      {R"(<span id="SEL-nbresultat">1&nbsp;234</span>)", 0},
      {R"(<span id="SEL-nbresultat">beaucoup</span>)", 0},
      {R"(<span id="SEL-nbresultat">99999999999999999999999</span>)", 0},
      {"no count", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(pagesJaunesTotal(c.page), c.want);
  }
}

// A French number with +33, dots or no separators at all comes out as five pairs starting with 0;
// "+33 1 23 45 67 89" becomes "01 23 45 67 89". Anything else, such as 0033, "(0)", a short
// service number or another country code, comes back as given with surrounding whitespace,
// no-break spaces included, trimmed. Empty stays empty.
TEST(PagesJaunesPhone, FivePairsOrTheTextTrimmed) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"+33 1 23 45 67 89", "01 23 45 67 89"},
      {"01.23.45.67.89", "01 23 45 67 89"},
      {"0123456789", "01 23 45 67 89"},
      {"0033 1 23 45 67 89", "0033 1 23 45 67 89"},
      {" +33 (0)1 23 45 67 89\n", "+33 (0)1 23 45 67 89"},
      {"\xc2\xa0"
       "3949 ",
       "3949"},
      {"34 1 23 45 67 89", "34 1 23 45 67 89"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(formatFRPhone(c.in), c.want);
  }
}

// The mobile number, the base64 url of the coord-numero-mobile attribute with or without a "tel:"
// lead, wins over the shown coord-numero number. When the mobile is empty or not base64, the shown
// number is read across tags and no-break spaces, but not past other text or a "+33 " lead. The
// e-mail is the mailto target up to its '?', with HTML references decoded, and a target without
// '@' is ignored. Values the business already has are never replaced.
TEST(PagesJaunesDetail, PhoneAndEmailFromTheDetailPage) {
  struct Case {
    const char* name;
    std::string page, phone, email;
    std::string wantPhone, wantEmail;
  } cases[] = {
      {"mobile attribute before the shown number; e-mail up to its query", fixture("detail_page.html"), "",
       "", "06 12 34 56 78", "contact.dupont&fils@plomberie-dupont.fr"},
      {"empty mobile number: the shown one, across tags", fixture("detail_shown_number.html"), "", "",
       "04 78 12 34 56", ""},
      {"mobile without tel: in front",
       R"(<div class="coord-numero-mobile" data-pjlb='{"url":"MDYxMjM0NTY3OA=="}'>)", "", "",
       "06 12 34 56 78", ""},
      {"mobile text that is no French number comes back as it is",
       R"(<div class="coord-numero-mobile" data-pjlb='{"url":"dGVsOiArMzIgMiAxMjMgNDUgNjc4"}'>)", "", "",
       "+32 2 123 45 678", ""},
      {"mobile attribute that is not base64",
       R"(<div class="coord-numero-mobile" data-pjlb='{"url":"%%%"}'><span class="coord-numero">0123456789</span>)",
       "", "", "01 23 45 67 89", ""},
      {"no-break spaces in the shown number",
       "<span class=\"coord-numero\">01\xc2\xa0"
       "23\xc2\xa0"
       "45\xc2\xa0"
       "67\xc2\xa0"
       "89</span>",
       "", "", "01 23 45 67 89", ""},
      {"+33 followed by a space is not read", R"(<span class="coord-numero">+33 1 23 45 67 89</span>)", "",
       "", "", ""},
      {"text before the number is not crossed", R"(<span class="coord-numero">T&eacute;l 0123456789</span>)",
       "", "", "", ""},
      {"known values stay", fixture("detail_page.html"), "04 00 00 00 00", "a@b.fr", "04 00 00 00 00",
       "a@b.fr"},
      {"e-mail with references", R"(<a href='mailto:j&#233;r&ocirc;me@exemple.fr'>)", "", "", "",
       "j\xc3\xa9r\xc3\xb4me@exemple.fr"},
      {"mailto without @", R"(<a href="mailto:personne">)", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Business b;
    b.phone = c.phone;
    b.email = c.email;
    // The business is filled in place; the function's own result is not used here.
    applyPagesJaunesDetail(c.page, b);
    EXPECT_EQ(b.phone, c.wantPhone);
    EXPECT_EQ(b.email, c.wantEmail);
  }
}

// Each case repeats one unfinished marker many times between a prefix and a suffix, so a reader
// that restarted its search after every failed match would take time growing with the square of
// the size. expectLinear receives the page builder for a size and the work to run on each page,
// and both the listing reader and the total reader run on it.
TEST(PagesJaunesParse, HostileResultPagesAreReadInLinearTime) {
  const std::string item = R"(<li id="bi-1" class="bi"><h3 class="bi-denomination-title">X</h3>)";
  struct Case {
    const char* name;
    std::string prefix, unit, suffix;
  } cases[] = {
      {"listing start without its class", "", R"(<li id="bi-1" )", ""},
      {"listings without names", "", R"(<li id="bi-1" class="bi">)", ""},
      {"heading lead without its class", item, "<h3 ", ""},
      {"name heading without its end", R"(<li id="bi-1" class="bi"><h3 class="bi-denomination-title">)",
       "<h3 x ", ""},
      {"category without its end", item, R"(class="bi-activity-unit">x )", ""},
      {"address without its span", item, R"(class="bi-adresse-link" >x )", ""},
      {"address of digit groups", item + R"(<a class="bi-adresse-link">)", "1234 ", "<span"},
      {"rating lead", item, R"(class="note_moyenne"> )", ""},
      {"web link class without its attribute", item, R"(class="x bi-website" )", ""},
      {"web attribute without its end", item + R"(<a class="bi-website" data-pjlb="{&quot;url&quot;:&quot;)",
       "QUJD", ""},
      {"total lead", "", R"(id="SEL-nbresultat">1 )", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::expectLinear([&](size_t size) { return test::repeatedPage(c.prefix, c.unit, c.suffix, size); },
                       [&](std::string_view page) {
                         parsePagesJaunesList(page, "Bordeaux", kBase);
                         pagesJaunesTotal(page);
                       });
  }
}

// The same growth check for the detail reader, with the repeated marker after a prefix and no
// suffix.
TEST(PagesJaunesDetail, HostileDetailPagesAreReadInLinearTime) {
  struct Case {
    const char* name;
    std::string prefix, unit;
  } cases[] = {
      {"mobile lead without its attribute", "", "coord-numero-mobile "},
      {"mobile attribute without its end", R"(coord-numero-mobile data-pjlb='{"url":")", "QUJD"},
      {"phone lead before tags", "", "coord-numero><b>"},
      {"phone lead before too few digits", "", "coord-numero>01 23 45 "},
      {"tags after the phone lead", "coord-numero>", "<i>"},
      {"mailto without @", "", "mailto:x "},
      {"one long mailto", "mailto:", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::expectLinear([&](size_t size) { return test::repeatedPage(c.prefix, c.unit, "", size); },
                       [&](std::string_view page) {
                         Business b;
                         applyPagesJaunesDetail(page, b);
                       });
  }
}

// One result-page listing whose address ends in zip.
std::string listingMarkup(int number, const std::string& zip) {
  const std::string n = std::to_string(number);
  return R"(<li id="bi-)" + n + R"(" class="bi"><h3 class="bi-denomination-title">Pro )" + n +
         R"(</h3><a class="bi-adresse-link" href="#">)" + n + " rue Haute " + zip +
         R"(<span class="icon"></span></a></li>)";
}

// A result page with listings first..first+count-1, all with the same postcode, and the hit count
// when total is not empty.
std::string resultPage(int first, int count, const std::string& zip, const std::string& total = "") {
  std::string out = "<html><body>";
  if (!total.empty()) out += R"(<span id="SEL-nbresultat">)" + total + "</span>";
  for (int n = first; n < first + count; ++n) out += listingMarkup(n, zip);
  return out + "</body></html>";
}

// Unless a test overrides a path, every detail request answers with this page, which is why every
// listing handed over in the paging cases carries this phone and e-mail.
const std::string kDetailPage =
    R"(<span class="coord-numero">01 23 45 67 89</span><a href="mailto:pro@exemple.fr">)";

// The page number a search request asks for.
int64_t pageOf(const SeenRequest& r) {
  auto fields = parseQuery(r.query);
  return fields.count("page") != 0 ? std::stoll(fields["page"].at(0)) : 1;
}

// Both millisecond settings are one, so retries in the search tests, such as the 503 one below,
// take almost no time.
std::unique_ptr<Client> quickClient() {
  return NewClient(std::chrono::milliseconds(1), ClientOptions{nullptr, std::chrono::milliseconds(1)});
}

// Progress pairs are (handed over, total). While running, total is the announced count or 0 when
// none is announced, and the final report sets it to the number handed over. With 20 listings a
// page, an announced 1.234 means 1234/20 = 61.7, so 62 pages, and all their listings are Monaco
// ones, so the French search hands over nothing and reports only {0,0}. With 25, page 2 ends it
// and page 3 is never asked. Without a count, paging stops at a page without listings, at a 404,
// or at a page whose listings were all seen before. A maximum stops after that many listings and
// asks no further page. A Monaco search keeps paging through pages whose listings are all French.
TEST(PagesJaunesSearch, PagingAndStopRules) {
  struct Case {
    const char* name;
    bool monaco;
    std::vector<std::string> pages;  // pages 1, 2, ...; the others 404
    int64_t max;
    int64_t wantPages;
    size_t wantHanded;
    std::vector<std::pair<int64_t, int64_t>> wantProgress;  // empty: only the final one checked
    std::pair<int64_t, int64_t> wantFinal;
  } cases[] = {
      {"announced total 1.234: page 62 is the last",
       false,
       [] {
         std::vector<std::string> pages;
         for (int p = 0; p < 70; ++p)
           pages.push_back(resultPage(p * 20 + 1, 20, "98000", p == 0 ? "1.234" : ""));
         return pages;
       }(),
       0,
       62,
       0,
       {{0, 0}},
       {0, 0}},
      {"announced total 25: two pages",
       false,
       {resultPage(1, 20, "75001", "25"), resultPage(21, 5, "75001"), resultPage(26, 20, "75001")},
       0,
       2,
       25,
       {},
       {25, 25}},
      {"no total: until a page without listings",
       false,
       {resultPage(1, 20, "75001"), resultPage(21, 3, "75001"), resultPage(0, 0, "")},
       0,
       3,
       23,
       {},
       {23, 23}},
      {"no total: until a 404",
       false,
       {resultPage(1, 2, "75001")},
       0,
       2,
       2,
       {{1, 0}, {2, 0}, {2, 2}},
       {2, 2}},
      {"no total: a page of listings seen before ends the paging",
       false,
       {resultPage(1, 20, "75001"), resultPage(21, 20, "75001"), resultPage(21, 20, "75001"),
        resultPage(41, 20, "75001")},
       0,
       3,
       40,
       {},
       {40, 40}},
      {"maximum 3: one page, the rest of it passed over",
       false,
       {resultPage(1, 20, "75001", "40"), resultPage(21, 20, "75001")},
       3,
       1,
       3,
       {{1, 40}, {2, 40}, {3, 40}, {3, 3}},
       {3, 3}},
      {"maximum reached at the end of page 1",
       false,
       {resultPage(1, 20, "75001"), resultPage(21, 20, "75001")},
       20,
       1,
       20,
       {},
       {20, 20}},
      {"Monaco pages on through French listings",
       true,
       {resultPage(1, 20, "75001"), resultPage(21, 2, "98000"), resultPage(23, 20, "06000")},
       0,
       4,
       2,
       {{1, 0}, {2, 0}, {2, 2}},
       {2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSite site;
    PagesJaunes source(SiteOptions{site.url(), {}}, c.monaco);
    // Pages are numbered from 1; a page beyond the case's list answers 404.
    site.on("GET", "/annuaire/chercherlespros", [&](const SeenRequest& r, httplib::Response& res) {
      size_t page = static_cast<size_t>(pageOf(r));
      if (page > c.pages.size()) {
        res.status = 404;
        return;
      }
      res.set_content(c.pages[page - 1], "text/html");
    });
    site.otherwise(test::answer(200, kDetailPage));
    Context ctx;
    auto client = quickClient();
    Collector out;
    // The location keeps its spaces here: the query below expects "ou=Paris", while every business
    // handed over keeps " Paris " as given.
    Status err = source.Search(ctx, *client, {"plombier", " Paris ", c.max}, out);
    EXPECT_FALSE(err) << err->message();

    // Pages must be asked in order 1, 2, 3 with none repeated, each with the query pjSearchURL
    // builds; every other path is a detail request.
    int64_t pages = 0;
    size_t details = 0;
    for (const auto& r : site.requests()) {
      if (r.path == "/annuaire/chercherlespros") {
        ++pages;
        EXPECT_EQ(pageOf(r), pages);
        EXPECT_EQ(r.query, pages == 1 ? "ou=Paris&quoiqui=plombier"
                                      : "ou=Paris&page=" + std::to_string(pages) + "&quoiqui=plombier");
      } else {
        ++details;
      }
    }
    EXPECT_EQ(pages, c.wantPages);
    EXPECT_EQ(details, c.wantHanded) << "one detail page per listing handed over";
    ASSERT_EQ(out.added.size(), c.wantHanded);
    if (!c.wantProgress.empty()) {
      EXPECT_EQ(out.progress, c.wantProgress);
    }
    // At least the final report is made, even when nothing is handed over.
    ASSERT_FALSE(out.progress.empty());
    EXPECT_EQ(out.progress.back(), c.wantFinal);
    for (const auto& b : out.added) {
      EXPECT_EQ(b.keyword, "plombier");
      EXPECT_EQ(b.location, " Paris ");
      EXPECT_EQ(b.source, source.ID());
      EXPECT_EQ(b.country, source.Country());
      EXPECT_EQ(b.phone, "01 23 45 67 89");
      EXPECT_EQ(b.email, "pro@exemple.fr");
    }
  }
}

// The same page, announcing 5 hits, carries three Paris listings and two Monaco ones, and each
// instance keeps only its own. An empty location searches "France" for the French instance, a
// whitespace-only one "Monaco" for the Monaco instance, and any other is sent as given, while the
// Monaco listings still get the town Monaco.
TEST(PagesJaunesSearch, EachInstanceKeepsItsOwnCountry) {
  FakeSite site;
  const std::string page =
      resultPage(1, 3, "75001", "5") + listingMarkup(4, "98000") + listingMarkup(5, "98000");
  site.on("GET", "/annuaire/chercherlespros", test::answer(200, page));
  site.otherwise(test::answer(200, kDetailPage));
  struct Case {
    bool monaco;
    std::string location, wantQuery;
    std::vector<std::string> wantKeys;
    std::string wantCity;  // of the first listing kept
  } cases[] = {
      {false,
       "",
       "ou=France&quoiqui=plombier",
       {"fr_pagesjaunes:1", "fr_pagesjaunes:2", "fr_pagesjaunes:3"},
       "Paris"},
      {true, " \t", "ou=Monaco&quoiqui=plombier", {"mc_pagesjaunes:4", "mc_pagesjaunes:5"}, "Monaco"},
      {true,
       "Monte-Carlo",
       "ou=Monte-Carlo&quoiqui=plombier",
       {"mc_pagesjaunes:4", "mc_pagesjaunes:5"},
       "Monaco"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wantQuery);
    PagesJaunes source(SiteOptions{site.url(), {}}, c.monaco);
    // The site is shared by all cases, so only requests made from here on belong to this case.
    size_t before = site.requestCount();
    Context ctx;
    auto client = quickClient();
    Collector out;
    EXPECT_FALSE(source.Search(ctx, *client, {"plombier", c.location, 0}, out));
    std::vector<std::string> keys, wantDetails, details;
    for (const auto& b : out.added) {
      keys.push_back(b.key);
      // The expected detail path is "/pros/" plus the part of the key after its ':'.
      wantDetails.push_back("/pros/" + b.key.substr(b.key.find(':') + 1));
    }
    EXPECT_EQ(keys, c.wantKeys);
    ASSERT_FALSE(out.added.empty());
    EXPECT_EQ(out.added[0].city, c.wantCity);
    EXPECT_EQ(out.added[0].url, site.url() + wantDetails[0]);
    auto seen = site.requests();
    ASSERT_GT(seen.size(), before);
    EXPECT_EQ(seen[before].query, c.wantQuery);
    for (size_t i = before + 1; i < seen.size(); ++i) details.push_back(seen[i].path);
    EXPECT_EQ(details, wantDetails) << "detail pages only for the listings kept, in order";
  }
}

// A 403 on a detail page ends the whole search with a blocked status carrying that detail url.
// Listing 1 was handed over before it and listing 2 is not handed over; only its progress {1,4} is
// reported, with no final report.
TEST(PagesJaunesSearch, BlockedDetailPageEndsTheSearch) {
  FakeSite site;
  PagesJaunes source(SiteOptions{site.url(), {}}, false);
  site.on("GET", "/annuaire/chercherlespros", test::answer(200, resultPage(1, 4, "75001", "4")));
  site.otherwise(test::answer(200, kDetailPage));
  site.on("GET", "/pros/2", test::answer(403, "<title>Access Denied</title>"));
  Context ctx;
  auto client = quickClient();
  Collector out;
  Status err = source.Search(ctx, *client, {"plombier", "Paris", 0}, out);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->isBlocked());
  ASSERT_NE(err->block(), nullptr);
  EXPECT_EQ(err->block()->url, site.url() + "/pros/2");
  ASSERT_EQ(out.added.size(), 1u);
  EXPECT_EQ(out.added[0].key, "fr_pagesjaunes:1");
  EXPECT_EQ(out.progress, (std::vector<std::pair<int64_t, int64_t>>{{1, 4}}));
  EXPECT_EQ(site.requests().back().path, "/pros/2") << "nothing is asked after the block";
}

// Other detail failures only leave fields empty. The 503 body is never read, even though it holds
// the detail markup; the 404 body is read because the status is not looked at; a page without the
// fields adds nothing. The search itself succeeds, with the final {3,3}.
TEST(PagesJaunesSearch, OtherDetailFailuresArePassedOver) {
  FakeSite site;
  PagesJaunes source(SiteOptions{site.url(), {}}, false);
  site.on("GET", "/annuaire/chercherlespros", test::answer(200, resultPage(1, 3, "75001", "3")));
  site.on("GET", "/pros/1", test::answer(503, kDetailPage));  // retried, then an error
  site.on("GET", "/pros/2", test::answer(404, kDetailPage));  // the status is not looked at
  site.on("GET", "/pros/3", test::answer(200, "<html>nothing</html>"));
  Context ctx;
  auto client = quickClient();
  Collector out;
  EXPECT_FALSE(source.Search(ctx, *client, {"plombier", "Paris", 0}, out));
  ASSERT_EQ(out.added.size(), 3u);
  EXPECT_EQ(out.added[0].phone, "");
  EXPECT_EQ(out.added[1].phone, "01 23 45 67 89");
  EXPECT_EQ(out.added[1].email, "pro@exemple.fr");
  EXPECT_EQ(out.added[2].phone, "");
  EXPECT_EQ(out.progress.back(), (std::pair<int64_t, int64_t>{3, 3}));
}

// With the collector made with 2, the search ends after two listings and without an error: only
// the progress after the first is reported, and just three requests are made. The second search
// meets a 403 on page 2 and ends blocked, keeping page 1's twenty listings.
TEST(PagesJaunesSearch, StopAndResultPageErrors) {
  FakeSite site;
  PagesJaunes source(SiteOptions{site.url(), {}}, false);
  site.on("GET", "/annuaire/chercherlespros", [](const SeenRequest& r, httplib::Response& res) {
    if (pageOf(r) == 1) {
      res.set_content(resultPage(1, 20, "75001"), "text/html");
    } else {
      res.status = 403;
    }
  });
  site.otherwise(test::answer(200, kDetailPage));
  Context ctx;
  auto client = quickClient();

  Collector stopping(2);
  EXPECT_FALSE(source.Search(ctx, *client, {"plombier", "Paris", 0}, stopping));
  EXPECT_EQ(stopping.added.size(), 2u);
  EXPECT_EQ(stopping.progress, (std::vector<std::pair<int64_t, int64_t>>{{1, 0}}));
  EXPECT_EQ(site.requestCount(), 3u) << "the page and two detail pages";

  Collector blocked;
  Status err = source.Search(ctx, *client, {"plombier", "Paris", 0}, blocked);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->isBlocked());
  EXPECT_EQ(blocked.added.size(), 20u) << "listings handed over before stay";
}

// A detail page is fetched only when the phone or the e-mail is still empty, and known values stay
// as they are, even a phone "1" that is no real number.
TEST(PagesJaunesSearch, FetchDetailOnlyForWhatIsMissing) {
  FakeSite site;
  PagesJaunes source(SiteOptions{site.url(), {}}, false);
  site.on("GET", "/pros/1", test::answer(200, kDetailPage));
  struct Case {
    const char* name;
    std::string phone, email, wantPhone, wantEmail;
    size_t wantRequests;
  } cases[] = {
      {"phone and e-mail known: nothing sent", "1", "a@b.fr", "1", "a@b.fr", 0},
      {"e-mail missing", "1", "", "1", "pro@exemple.fr", 1},
      {"phone missing", "", "a@b.fr", "01 23 45 67 89", "a@b.fr", 1},
      {"both missing", "", "", "01 23 45 67 89", "pro@exemple.fr", 1},
  };
  Context ctx;
  auto client = quickClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = site.requestCount();
    Business b;
    b.url = site.url() + "/pros/1";
    b.phone = c.phone;
    b.email = c.email;
    EXPECT_FALSE(source.FetchDetail(ctx, *client, b));
    EXPECT_EQ(b.phone, c.wantPhone);
    EXPECT_EQ(b.email, c.wantEmail);
    EXPECT_EQ(site.requestCount() - before, c.wantRequests);
  }
}

}  // namespace
}  // namespace vnl
