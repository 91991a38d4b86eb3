// The Swiss directory: the feed reader against written-out replies (namespaces, the two "id"s,
// refused entities), the listing of structured and free-text entries, and searches of both
// instances against a local fake of the programming interface (paging, query fields, the
// postcode split, the no-advertising mark, the interface's error message, the key kept secret).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/business.h"
#include "core/endpoints.h"
#include "fetch/client.h"
#include "fetch/context.h"
#include "fetch/url.h"
#include "sources/searchch.h"
#include "support/collector.h"
#include "support/fake_site.h"
#include "support/growth.h"
#include "support/instant_clock.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using test::FakeSite;
using test::SeenRequest;

// The result namespace handed both to readSchFeed and to every instance; feed() binds it to the
// "tel" prefix, so tel:id, tel:zip and tel:nopromo are read as result elements while the
// unprefixed ones stay Atom.
const std::string kNs = "http://tel.search.ch/api/spec/result/1.0/";

// Builds one instance: li picks the Liechtenstein one (key prefix li_searchch, country LI, as the
// tests below check). The settings are captured by value, so every call of inputs.swiss returns
// the same key and keepNoPromo flag. The default base is only reached if Search is called.
SearchCH instance(bool li, const std::string& base = "https://api.test", SwissSettings swiss = {}) {
  // Site options with the base and empty inputs, then the namespace, the display name that error
  // log lines carry as "src", and the site address.
  SearchChOptions o{SiteOptions{base, {}}, kNs, "search.ch", "https://tel.search.ch"};
  o.site.inputs.swiss = [swiss] { return swiss; };
  return SearchCH(std::move(o), li);
}

// Shared instances used only to read feeds and turn entries into listings, never to search, so
// their base address is never contacted.
const SearchCH kCH = instance(false);
const SearchCH kLI = instance(true);

// A reply with the given total, entries (written out) and error message.
std::string feed(int64_t total, const std::string& entries, const std::string& error = "") {
  // Atom is the default namespace and the paging prefix is an arbitrary URN. The total is still
  // read because, as a case below shows, feed-level elements count in any namespace.
  std::string out = R"(<feed xmlns="http://www.w3.org/2005/Atom")"
                    R"( xmlns:openSearch="urn:example:paging" xmlns:tel=")" +
                    kNs + R"("><openSearch:totalResults>)" + std::to_string(total) +
                    "</openSearch:totalResults>";
  // With no error text no element is written at all, and the reader then reports an empty error.
  if (!error.empty()) out += "<errorMessage>" + error + "</errorMessage>";
  return out + entries + "</feed>";
}

// A structured entry: result id n, name "Firma <n>".
std::string entry(int n, const std::string& zip, const std::string& noPromo = "") {
  // The Atom id "urn:uuid:a<n>" differs from tel:id "<n>", so the listing's key shows which one
  // was used. With no content the entry is read as structured.
  return "<entry><id>urn:uuid:a" + std::to_string(n) + "</id><title>Firma " + std::to_string(n) +
         "</title><tel:id>" + std::to_string(n) + "</tel:id><tel:zip>" + zip + "</tel:zip><tel:nopromo>" +
         noPromo + "</tel:nopromo></entry>";
}

// Ids run on from first, so a page asked for at pos 201 with count 200 holds "Firma 201" to "Firma
// 400" and the pages never repeat a listing.
std::string entries(int first, int count, const std::string& zip = "8001") {
  std::string out;
  for (int n = first; n < first + count; ++n) out += entry(n, zip);
  return out;
}

TEST(SearchChFeed, EveryFieldOfAStructuredAndAFreeTextEntry) {
  // A written-out reply with one structured and one free-text entry; the result carries either the
  // feed or an error.
  auto got = readSchFeed(test::readFile(std::string(VNL_FIXTURES_DIR) + "/ch_searchch/every_field.xml"), kNs);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->total, 2);
  EXPECT_EQ(got->error, "");
  ASSERT_EQ(got->entries.size(), 2u);

  // toBusiness returns the listing and whether the entry carries the no-advertising mark.
  auto [a, aNoPromo] = kCH.toBusiness(got->entries[0]);
  Business want;
  want.key = "ch_searchch:b2f1e4a07d9c";  // the result id, not the Atom id
  want.source = "ch_searchch";
  want.country = "CH";
  want.name = "Zahnarztpraxis M\xc3\xbcller & Partner";
  want.category = "Zahnarzt, Dentalhygiene";
  want.street = "Bahnhofstrasse 12a";
  want.zip = "8001";
  want.city = "Z\xc3\xbcrich";
  want.region = "ZH";
  want.phone = "+41441234567";
  want.email = "praxis@mueller-zahn.ch";  // the later e-mail; the type is matched exactly
  want.website = "https://www.mueller-zahn.ch";
  want.url = "https://tel.search.ch/zuerich/bahnhofstrasse-12/mueller";  // the last HTML alternate
  EXPECT_EQ(businessJSON(a), businessJSON(want));
  EXPECT_FALSE(aNoPromo);

  // Free text: the first content line is passed over, the street is the first line before the
  // postcode, the first phone counts and its "*" marks the entry; nothing after the postcode is
  // a street.
  auto [b, bNoPromo] = kLI.toBusiness(got->entries[1]);
  // Reset, so that no field of the first listing carries over into the second comparison.
  want = {};
  want.key = "li_searchch:7c0d55e1";
  want.source = "li_searchch";
  want.country = "LI";
  want.name = "Dentalpraxis Vaduz";
  want.street = "\xc3\x84ulestrasse 5";
  want.zip = "9490";
  want.city = "Vaduz";
  want.phone = "+423 232 11 22";
  want.url = "https://tel.search.ch/vaduz/dentalpraxis";
  EXPECT_EQ(businessJSON(b), businessJSON(want));
  EXPECT_TRUE(bNoPromo);
}

// What the reader made of a reply, in short: the total, the error, and per entry its Atom id,
// result id, title and postcode.
std::string summary(const SchFeed& f) {
  // Missing fields leave empty places: "A2,R2,," is Atom id A2, result id R2, no title and no
  // postcode.
  std::string out = "total=" + std::to_string(f.total) + " error=" + f.error;
  for (const auto& e : f.entries) out += " | " + e.id + "," + e.telId + "," + e.title + "," + e.zip;
  return out;
}

// Each case is one reply and the summary it must give; they settle which element counts as which
// by namespace, not by local name.
TEST(SearchChFeed, NamespacesDecideWhichElementIsWhich) {
  struct Case {
    const char* name;
    std::string xml;
    std::string want;
  } cases[] = {
      {"result id before and after the Atom id",
       feed(2,
            "<entry><tel:id>R1</tel:id><id>A1</id><title>T</title></entry>"
            "<entry><id>A2</id><tel:id>R2</tel:id></entry>"),
       "total=2 error= | A1,R1,T, | A2,R2,,"},
      {"result namespace as the default, Atom under a prefix",
       R"(<a:feed xmlns:a="http://www.w3.org/2005/Atom" xmlns=")" + kNs +
           R"("><a:totalResults>1</a:totalResults><a:entry><a:id>A</a:id><id>R</id><zip>3000</zip></a:entry></a:feed>)",
       "total=1 error= | A,R,,3000"},
      {"result element names outside the result namespace are not read",
       R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry><id>A</id><zip>3000</zip></entry></feed>)",
       "total=0 error= | A,,,"},
      {"an Atom element in another namespace is still the Atom one",
       R"(<feed><entry><x:title xmlns:x="urn:other">T</x:title><x:id xmlns:x="urn:other">A</x:id></entry></feed>)",
       "total=0 error= | A,,T,"},
      {"feed elements in any namespace, the error message in the result namespace",
       R"(<feed xmlns:tel=")" + kNs +
           R"("><totalResults>7</totalResults><tel:errorMessage>Quota exceeded</tel:errorMessage></feed>)",
       "total=7 error=Quota exceeded"},
      {"text of nested elements is not the element's own",
       R"(<feed><entry><title>A<b>B</b>C</title></entry></feed>)", "total=0 error= | ,,AC,"},
      {"CDATA and character references are text",
       R"(<feed><entry><title><![CDATA[A&B]]> &#x43;</title></entry></feed>)", "total=0 error= | ,,A&B C,"},
      {"entries below the root's children are not entries",
       R"(<feed><group><entry><id>A</id></entry></group><totalResults>1</totalResults></feed>)",
       "total=1 error="},
      {"a repeated element keeps its last text",
       feed(1, "<entry><title>First</title><title>Second</title></entry>"), "total=1 error= | ,,Second,"},
      {"a document type without entities is read, its outside DTD not loaded",
       R"(<!DOCTYPE feed SYSTEM "http://127.0.0.1:9/feed.dtd"><feed><totalResults>3</totalResults></feed>)",
       "total=3 error="},
  };
  // The ASSERT returns from the whole test, so a reply that fails to parse leaves the later cases
  // unchecked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = readSchFeed(c.xml, kNs);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(summary(*got), c.want);
  }
}

// Each reply must be refused: not XML, not complete, a total with trailing letters, or any
// declared entity, whether internal, external or a parameter entity.
TEST(SearchChFeed, RefusesWhatIsNotAFeedAndEveryEntity) {
  struct Case {
    const char* name;
    std::string xml;
  } cases[] = {
      {"empty reply", ""},
      {"HTML error page", "<html><body><p>Service unavailable<br></body></html>"},
      {"cut short", feed(1, entry(1, "8001")).substr(0, 200)},
      {"total that is not a number", "<feed><totalResults>12x</totalResults></feed>"},
      {"internal entity",
       R"(<!DOCTYPE feed [<!ENTITY n "Firma">]><feed><entry><title>&n;</title></entry></feed>)"},
      {"external entity", R"(<!DOCTYPE feed [<!ENTITY x SYSTEM "file:///etc/passwd">]><feed>&x;</feed>)"},
      {"parameter entity", R"(<!DOCTYPE feed [<!ENTITY % p SYSTEM "http://127.0.0.1:9/p"> %p;]><feed/>)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = readSchFeed(c.xml, kNs);
    // The streamed message is built only when the check fails, that is when got holds a feed, so
    // summary(*got) never dereferences an error.
    EXPECT_FALSE(got) << summary(*got);
  }
}

// A nested entity declaration where each level holds ten references to the level below, so the
// expanded size grows tenfold per level.
TEST(SearchChFeed, NestedEntitiesAreRefusedAtOnce) {
  // Ten levels of ten references: 10^9 copies of "lol" if expanded.
  std::string xml = R"(<?xml version="1.0"?><!DOCTYPE feed [<!ENTITY l0 "lol">)";
  for (int i = 1; i <= 10; ++i) {
    xml += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) xml += "&l" + std::to_string(i - 1) + ";";
    xml += "\">";
  }
  xml += "]><feed><entry><title>&l10;</title></entry></feed>";
  // The time bound shows the reply is refused before any expansion; expanding it would not end
  // within two seconds.
  const auto start = std::chrono::steady_clock::now();
  auto got = readSchFeed(xml, kNs);
  EXPECT_FALSE(got);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Entries with a result id are read from their structured fields; those without are read from the
// lines of their content, as the cases show.
TEST(SearchChRecord, FreeTextAndStructuredEntries) {
  struct Case {
    const char* name;
    SchEntry entry;
    // In the second case the four-digit group followed by a space is taken as the postcode, its
    // rest as the town, and the real postcode line after it is not read.
    Business want;  // key, source and country are the Swiss instance's, name "N"
    bool wantNoPromo;
  } cases[] = {
      {"free text: street, postcode with canton, marked phone",
       {.id = "urn:uuid:u1", .title = "N", .content = "N\nDorfstr. 1\n3000 Bern BE\n*031 123 45 67"},
       {.street = "Dorfstr. 1", .zip = "3000", .city = "Bern", .region = "BE", .phone = "031 123 45 67"},
       true},
      {"free text: a phone line with four digits and a space before the postcode is the postcode",
       {.id = "u2", .title = "N", .content = "N\n0311 23 45 67\n3000 Bern"},
       {.zip = "0311", .city = "23 45 67"},
       false},
      {"free text: town of several words, no canton, CRLF lines",
       {.id = "u3", .title = "N", .content = "N\r\n  \r\n1201 Gen\xc3\xa8ve Centre\r\n+41 22 123 45 67\r\n"},
       {.zip = "1201", .city = "Gen\xc3\xa8ve Centre", .phone = "+41 22 123 45 67"},
       false},
      {"free text: the first line never counts, a short number is no phone",
       {.id = "u4", .title = "N", .content = "Hauptstrasse 9\n12 34\n8000 Z\xc3\xbcrich"},
       {.street = "12 34", .zip = "8000", .city = "Z\xc3\xbcrich"},
       false},
      {"free text: category, e-mail and web site stay empty",
       {.id = "u5",
        .title = "N",
        .content = "N\n3000 Bern",
        .categories = {"Arzt"},
        .extras = {{"email", "a@b.ch"}, {"website", "https://b.ch"}}},
       {.zip = "3000", .city = "Bern"},
       false},
      {"structured: nopromo \"*\" with spaces marks the entry, the content is not read",
       {.title = "N",
        .content = "N\nElsewhere 1\n9999 Nowhere\n*031 000 00 00",
        .telId = "t6",
        .zip = "3000",
        .noPromo = " * "},
       {.zip = "3000"},
       true},
      {"structured: a nopromo of other text does not mark it",
       {.title = "N", .telId = "t7", .zip = "3000", .noPromo = "**"},
       {.zip = "3000"},
       false},
      {"structured: street without number, fields as received",
       {.title = "N", .telId = "t8", .street = "Seeweg", .zip = " 3000", .city = " Bern ", .phone = " 031 "},
       {.street = "Seeweg", .zip = " 3000", .city = " Bern ", .phone = " 031 "},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case goes through the Swiss instance, so key, source and country are filled in below
    // rather than in each case.
    auto [got, noPromo] = kCH.toBusiness(c.entry);
    Business want = c.want;
    // The key is the result id when there is one, otherwise the Atom id without "urn:uuid:":
    // "urn:uuid:u1" gives "ch_searchch:u1", "u2" stays "u2".
    want.key = "ch_searchch:" + (!c.entry.telId.empty()
                                     ? c.entry.telId
                                     : c.entry.id.substr(c.entry.id.starts_with("urn:uuid:") ? 9 : 0));
    want.source = "ch_searchch";
    want.country = "CH";
    want.name = "N";
    EXPECT_EQ(businessJSON(got), businessJSON(want));
    EXPECT_EQ(noPromo, c.wantNoPromo);
  }
}

// Each case repeats a unit between a prefix and a suffix at growing sizes, and the time to read
// the reply and list its entries must grow linearly with the size.
TEST(SearchChFeed, HostileRepliesAreReadInLinearTime) {
  // The reply's opening without its closing "</feed>", so the repeated units fall inside the feed
  // element.
  const std::string open = feed(0, "").substr(0, feed(0, "").size() - std::string("</feed>").size());
  struct Case {
    const char* name;
    std::string prefix, unit, suffix;
  } cases[] = {
      {"many small entries", open, entry(1, "8001"), "</feed>"},
      {"one entry with every result element repeated", open + "<entry>",
       "<tel:category>c</tel:category><tel:extra type=\"email\">e</tel:extra><link href=\"h\" "
       "rel=\"alternate\" "
       "type=\"text/html\"/><tel:zip>1</tel:zip>",
       "</entry></feed>"},
      {"free-text content of postcode-like and phone-like lines",
       open + "<entry><title>N</title><content>N\n",
       "1234 a b c d e f\n*+1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9\n", "</content></entry></feed>"},
      {"one long content line of digits and spaces", open + "<entry><title>N</title><content>N\n", "1 ",
       "x</content></entry></feed>"},
      {"text cut into pieces by references", open + "<entry><title>", "a&amp;", "</title></entry></feed>"},
      {"deep nesting never closed", open, "<entry>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::expectLinear([&](size_t size) { return test::repeatedPage(c.prefix, c.unit, c.suffix, size); },
                       [&](std::string_view xml) {
                         // Some replies, like the never-closed nesting, may be refused; then only
                         // the reading is timed.
                         auto got = readSchFeed(xml, kNs);
                         if (!got) return;
                         for (const auto& e : got->entries) kCH.toBusiness(e);
                       });
  }
}

using test::Collector;

// A collector that also keeps the parameters of its log lines.
class LogCollector : public Collector {
 public:
  // The base collector keeps the code; this one also keeps the parameters, in the same order, so
  // line i of logs matches params_[i].
  void Log(const std::string& code, const LogParams& params) override {
    Collector::Log(code, params);
    params_.push_back(params);
  }
  // A line beyond those logged throws through at(); a missing name gives an empty string; a value
  // that is not a string makes std::get throw.
  std::string text(size_t line, const std::string& name) const {
    auto it = params_.at(line).find(name);
    return it == params_.at(line).end() ? std::string() : std::get<std::string>(it->second);
  }

 private:
  std::vector<LogParams> params_;
};

// Case 1 traced: total 450 and pages of 200, 200 and 50 ask at pos 1, 201 and 401 and report
// progress 200, 400 and 450 of 450. After the last page comes (handed, handed), here (450, 450),
// which an early stop by the maximum or by an error leaves out. A maximum of 0 means no limit.
TEST(SearchChSearch, PagingFollowsTheTotalAndTheEntriesOfEachPage) {
  struct Case {
    const char* name;
    int64_t total;
    std::vector<int> pageSizes;  // entries on the pages asked for, in order; later pages are empty
    std::string errorOnPage2;
    int64_t max;
    std::vector<std::string> wantPos;
    size_t wantHanded;
    std::vector<std::pair<int64_t, int64_t>> wantProgress;
    std::vector<std::string> wantLogs;
  } cases[] = {
      {"total 450: positions 1, 201 and 401",
       450,
       {200, 200, 50},
       "",
       0,
       {"1", "201", "401"},
       450,
       {{200, 450}, {400, 450}, {450, 450}, {450, 450}},
       {}},
      {"a page with fewer entries moves the position by what it held",
       30,
       {20, 10},
       "",
       0,
       {"1", "21"},
       30,
       {{20, 30}, {30, 30}, {30, 30}},
       {}},
      {"an empty page ends the paging though the total promises more",
       1000,
       {200},
       "",
       0,
       {"1", "201"},
       200,
       {{200, 1000}, {200, 200}},
       {}},
      {"maximum 10 with 200 hits: ends at the 11th acceptable entry, no last progress",
       450,
       {200, 200, 50},
       "",
       10,
       {"1"},
       10,
       {},
       {}},
      {"maximum reached at the end of a page: the next page's first entry ends it",
       450,
       {200, 200, 50},
       "",
       200,
       {"1", "201"},
       200,
       {{200, 450}},
       {}},
      {"the interface's error on page 2: logged, the first page's listings stay, no last progress",
       450,
       {200, 200},
       "Zu viele Anfragen",
       0,
       {"1", "201"},
       200,
       {{200, 450}},
       {"error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSite site;
    std::vector<std::string> positions;
    site.on("GET", "/tel/api/", [&](const SeenRequest& r, httplib::Response& res) {
      const std::string pos = parseQuery(r.query)["pos"].at(0);
      positions.push_back(pos);
      // The page number counts requests, so page 2 is the second request whatever its position.
      const size_t page = positions.size();
      if (page == 2 && !c.errorOnPage2.empty()) {
        res.set_content(feed(c.total, "", c.errorOnPage2), "application/xml");
        return;
      }
      // Pages beyond the listed sizes are empty, which is what ends the paging in the first three
      // cases.
      const int count = page <= c.pageSizes.size() ? c.pageSizes[page - 1] : 0;
      res.set_content(feed(c.total, entries(std::stoi(pos), count)), "application/xml");
    });
    SearchCH ch = instance(false, site.url());
    Context ctx;
    auto client = NewClient(std::chrono::milliseconds(1));
    LogCollector out;
    // Search returns an empty status on success; the job is keyword, place and maximum.
    EXPECT_FALSE(ch.Search(ctx, *client, {"Zahnarzt", "Bern", c.max}, out));
    EXPECT_EQ(positions, c.wantPos);
    EXPECT_EQ(out.added.size(), c.wantHanded);
    EXPECT_EQ(out.progress, c.wantProgress);
    EXPECT_EQ(out.logs, c.wantLogs);
    // An error from the interface is logged once, with the display name and the interface's
    // message as given.
    if (!c.wantLogs.empty()) {
      EXPECT_EQ(out.text(0, "src"), "search.ch");
      EXPECT_EQ(out.text(0, "err"), c.errorOnPage2);
    }
  }
}

// The query fields come in name order. The place is trimmed and escaped ("Zürich Altstadt" becomes
// Z%C3%BCrich+Altstadt), the key escapes "+" and "/" as %2B and %2F, and an empty key leaves out
// the key field.
TEST(SearchChSearch, QueryFieldsOfBothInstances) {
  struct Case {
    const char* name;
    bool li;
    std::string place;
    std::string key;
    std::string wantQuery;
  } cases[] = {
      {"Switzerland, a place and a key", false, " Z\xc3\xbcrich Altstadt ", "k+1/2",
       "firma=1&key=k%2B1%2F2&lang=de&maxnum=200&pos=1&privat=0&was=Zahn+arzt&wo=Z%C3%BCrich+Altstadt"},
      {"Switzerland without a place: the whole country", false, "", "",
       "firma=1&lang=de&maxnum=200&pos=1&privat=0&was=Zahn+arzt"},
      {"Liechtenstein without a place: \"Liechtenstein\"", true, "", "",
       "firma=1&lang=de&maxnum=200&pos=1&privat=0&was=Zahn+arzt&wo=Liechtenstein"},
      {"Liechtenstein with a place", true, "Vaduz", "abc",
       "firma=1&key=abc&lang=de&maxnum=200&pos=1&privat=0&was=Zahn+arzt&wo=Vaduz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSite site;
    site.on("GET", "/tel/api/", test::answer(200, feed(1, entry(1, c.li ? "9490" : "8001"))));
    // The settings are the key and keepNoPromo.
    SearchCH source = instance(c.li, site.url(), {c.key, false});
    Context ctx;
    auto client = NewClient(std::chrono::milliseconds(1));
    Collector out;
    EXPECT_FALSE(source.Search(ctx, *client, {"Zahn arzt", c.place, 0}, out));
    ASSERT_EQ(site.requestCount(), 1u);
    EXPECT_EQ(site.requests()[0].query, c.wantQuery);
    ASSERT_EQ(out.added.size(), 1u);
    EXPECT_EQ(out.added[0].keyword, "Zahn arzt");
    EXPECT_EQ(out.added[0].location, c.place);  // the place as given, not the substitute
  }
}

TEST(SearchChSearch, PostcodesSplitTheInstancesAndTheMarkNeedsTheJobsFlag) {
  // Eleven entries: postcodes on both sides of 9485-9498, an empty and a non-numeric postcode, two
  // entries with the "*" mark, one with "nein", and a last one whose title is blank, which no case
  // keeps.
  const std::string reply =
      feed(11, entry(1, "8001") + entry(2, "9485") + entry(3, "9498") + entry(4, "9484") + entry(5, "9499") +
                   entry(6, "") + entry(7, "94a0") + entry(8, "9490", "*") + entry(9, "3000", "*") +
                   entry(10, "3000", "nein") +
                   "<entry><tel:id>11</tel:id><title> </title><tel:zip>3000</tel:zip></entry>");
  struct Case {
    const char* name;
    bool li;
    bool keepNoPromo;
    std::vector<std::string> wantNames;
  } cases[] = {
      {"Switzerland keeps every postcode outside 9485-9498, none or not a number included",
       false,
       false,
       {"Firma 1", "Firma 4", "Firma 5", "Firma 6", "Firma 7", "Firma 10"}},
      {"Switzerland keeps marked entries with keepNoPromo",
       false,
       true,
       {"Firma 1", "Firma 4", "Firma 5", "Firma 6", "Firma 7", "Firma 9", "Firma 10"}},
      {"Liechtenstein keeps 9485-9498 only", true, false, {"Firma 2", "Firma 3"}},
      {"Liechtenstein with keepNoPromo", true, true, {"Firma 2", "Firma 3", "Firma 8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSite site;
    site.on("GET", "/tel/api/", test::answer(200, reply));
    SearchCH source = instance(c.li, site.url(), {"", c.keepNoPromo});
    Context ctx;
    auto client = NewClient(std::chrono::milliseconds(1));
    Collector out;
    EXPECT_FALSE(source.Search(ctx, *client, {"Zahnarzt", "", 0}, out));
    std::vector<std::string> names;
    for (const auto& b : out.added) names.push_back(b.name);
    EXPECT_EQ(names, c.wantNames);
    // The first progress pairs the listings handed over with the reply's total of 11, then the
    // closing one repeats the handed count, e.g. {6, 11}, {6, 6} for the first case.
    const auto n = static_cast<int64_t>(c.wantNames.size());
    EXPECT_EQ(out.progress, (std::vector<std::pair<int64_t, int64_t>>{{n, 11}, {n, n}}));
  }
}

TEST(SearchChSearch, StopDecodeErrorAndBlock) {
  FakeSite site;
  SearchCH ch = instance(false, site.url());
  Context ctx;
  auto client = NewClient(std::chrono::milliseconds(1));

  site.on("GET", "/tel/api/", test::answer(200, feed(5, entries(1, 5))));
  // The collector built with 2 takes two listings and then asks to stop: Search returns no error
  // and reports no progress.
  Collector stopping(2);
  EXPECT_FALSE(ch.Search(ctx, *client, {"Zahnarzt", "", 0}, stopping));
  EXPECT_EQ(stopping.added.size(), 2u);
  EXPECT_TRUE(stopping.progress.empty());

  // An HTML reply with status 400 is a decoding failure named after XML, not a block.
  site.on("GET", "/tel/api/", test::answer(400, "<html>Bad request"));
  Collector undecodable;
  Status err = ch.Search(ctx, *client, {"Zahnarzt", "", 0}, undecodable);
  ASSERT_TRUE(err);
  EXPECT_FALSE(err->isBlocked());
  EXPECT_NE(err->message().find("XML"), std::string::npos) << err->message();

  // Status 403 with an access-denied page counts as a block.
  site.on("GET", "/tel/api/", test::answer(403, "<title>Access Denied</title>"));
  Collector blocked;
  err = ch.Search(ctx, *client, {"Zahnarzt", "", 0}, blocked);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->isBlocked());
}

// The key, its url-encoded form, and a piece of it that any encoding leaves alone.
const std::string kKey = "vnlK3y+S3cr3t/77";
const std::string kKeyPiece = "S3cr3t";

// Both the plain piece and the url-encoded whole key must be absent.
void expectNoKey(std::string_view text) {
  EXPECT_EQ(text.find(kKeyPiece), std::string_view::npos) << text;
  EXPECT_EQ(text.find(queryEscape(kKey)), std::string_view::npos) << text;
}

TEST(SearchChSearch, TheKeyNeverShowsInErrorsOrLogLines) {
  Context ctx;
  // The key with keepNoPromo off.
  SwissSettings withKey{kKey, false};

  {
    SCOPED_TRACE("a block: its address hides the key, kind and reason stay");
    FakeSite site;
    site.on("GET", "/tel/api/", test::answer(403, "<title>Access Denied</title>"));
    auto client = NewClient(std::chrono::milliseconds(1));
    Collector out;
    Status err = instance(false, site.url(), withKey).Search(ctx, *client, {"Zahnarzt", "", 0}, out);
    ASSERT_TRUE(err && err->isBlocked());
    ASSERT_NE(err->block(), nullptr);
    // rfind with start 0 tests that the reason begins with "HTTP 403".
    EXPECT_EQ(err->block()->reason.rfind("HTTP 403", 0), 0u);
    expectNoKey(err->message());
    expectNoKey(err->block()->url);
    // Only the key's value is masked; the fields after it stay readable.
    EXPECT_NE(err->block()->url.find("key=***&lang=de"), std::string::npos) << err->block()->url;
  }
  {
    SCOPED_TRACE("a transport failure, whose message names the address");
    // The port of a fake site that is closed at the end of the inner block, so the request finds
    // nothing listening and fails in transport.
    int port;
    {
      FakeSite gone;
      port = gone.port();
    }
    ClientOptions o;
    o.clock = std::make_shared<test::InstantClock>();
    auto client = NewClient(std::chrono::milliseconds(1), o);
    Collector out;
    Status err = instance(false, "http://127.0.0.1:" + std::to_string(port), withKey)
                     .Search(ctx, *client, {"Zahnarzt", "", 0}, out);
    ASSERT_TRUE(err);
    EXPECT_FALSE(err->isBlocked());
    expectNoKey(err->message());
    // The failure message still names the path and query, with the key's value masked.
    EXPECT_NE(err->message().find("/tel/api/?firma=1&key=***&lang=de"), std::string::npos) << err->message();
  }
  {
    SCOPED_TRACE("the interface's error message repeating the key");
    FakeSite site;
    site.on("GET", "/tel/api/", test::answer(200, feed(0, "", "Invalid key " + kKey)));
    auto client = NewClient(std::chrono::milliseconds(1));
    LogCollector out;
    EXPECT_FALSE(instance(false, site.url(), withKey).Search(ctx, *client, {"Zahnarzt", "", 0}, out));
    ASSERT_EQ(out.logs, std::vector<std::string>{"error"});
    expectNoKey(out.text(0, "err"));
    EXPECT_EQ(out.text(0, "err"), "Invalid key ***");
    // Only what is shown is masked: the request itself carried the real key.
    EXPECT_EQ(parseQuery(site.requests().at(0).query)["key"], std::vector<std::string>{kKey});
  }
}

// A listing whose name and page address repeat the key, once plain and once url-encoded; "&amp;"
// in the href is read as "&".
TEST(SearchChSearch, AListingThatRepeatsTheKeyKeepsItHidden) {
  FakeSite site;
  site.on(
      "GET", "/tel/api/",
      test::answer(
          200, feed(1, "<entry><title>Praxis " + kKey +
                           "</title><tel:zip>3000</tel:zip>"
                           "<link rel=\"alternate\" type=\"text/html\" href=\"https://tel.search.ch/p?key=" +
                           queryEscape(kKey) + "&amp;id=1\"/></entry>")));
  Context ctx;
  auto client = NewClient(std::chrono::milliseconds(1));
  Collector out;
  EXPECT_FALSE(instance(false, site.url(), {kKey, false}).Search(ctx, *client, {"Zahnarzt", "", 0}, out));
  ASSERT_EQ(out.added.size(), 1u);
  // The plain key in the title is masked as well.
  EXPECT_EQ(out.added[0].name, "Praxis ***");
  EXPECT_EQ(out.added[0].url, "https://tel.search.ch/p?key=***&id=1");
}

TEST(SearchChSearch, EntitiesInAReplyNeverReachOut) {
  FakeSite site;
  // An address on the same fake site, so any fetch of an entity or DTD would show up among its
  // requests.
  const std::string outside = site.url() + "/outside";
  struct Case {
    const char* name;
    std::string reply;
    bool wantError;
  } cases[] = {
      {"external general entity", "<!DOCTYPE feed [<!ENTITY x SYSTEM \"" + outside + "\">]><feed>&x;</feed>",
       true},
      {"external parameter entity", "<!DOCTYPE feed [<!ENTITY % p SYSTEM \"" + outside + "\"> %p;]><feed/>",
       true},
      {"outside DTD", "<!DOCTYPE feed SYSTEM \"" + outside + "\">" + feed(1, entry(1, "8001")), false},
  };
  // Any path other than the interface's answers with an entity declaration, so a loaded outside
  // text would bring in "leaked".
  site.otherwise(test::answer(200, "<!ENTITY x \"leaked\">"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.on("GET", "/tel/api/", test::answer(200, c.reply));
    Context ctx;
    auto client = NewClient(std::chrono::milliseconds(1));
    Collector out;
    // The declared entities make the reply an error; the outside DTD alone does not, and its entry
    // is still listed.
    Status err = instance(false, site.url()).Search(ctx, *client, {"Zahnarzt", "", 0}, out);
    EXPECT_EQ(err.has_value(), c.wantError);
    EXPECT_EQ(out.added.size(), c.wantError ? 0u : 1u);
  }
  // Every request the site saw was the interface's own, so no entity or DTD was fetched.
  for (const auto& r : site.requests()) EXPECT_EQ(r.path, "/tel/api/");
}

}  // namespace
}  // namespace vnl
