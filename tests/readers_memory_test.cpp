// What each reader of outside input allocates at once on the flattest hostile shape of its input at
// about 16 MiB: many tiny elements that each cost a reader that keeps them far more than their
// bytes. Every reader stays within 4 bytes per input byte plus 16 MiB (counted by the operator new
// of tests/alloc), and the reply still gives its ordinary result: a page error, or what it holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <istream>
#include <streambuf>
#include <string>
#include <string_view>

#include "alloc/allocation_peak.h"
#include "core/business.h"
#include "jobs/email_finder.h"
#include "service/csv_table.h"
#include "service/update.h"
#include "sources/editus.h"
#include "sources/eniro.h"
#include "sources/gelbeseiten_parse.h"
#include "sources/herold.h"
#include "sources/kit.h"
#include "sources/lt1551.h"
#include "sources/osm_parse.h"
#include "sources/pagesdor.h"
#include "sources/pagesjaunes.h"
#include "sources/searchch.h"
#include "sources/vrisko.h"
#include "sources/zllv.h"
#include "support/growth.h"

namespace vnl {
namespace {

// 16 << 20 is 16,777,216 bytes, the size handed to repeatedPage for every flat shape. The bound is
// computed from each input's actual size, so shapes built by hand may differ from it.
constexpr size_t kShapeSize = size_t{16} << 20;
// Base address handed to the readers that take one. The test makes no request, so any
// syntactically valid address serves.
constexpr std::string_view kBase = "https://dir.invalid";
// The same namespace is written into the feed's xmlns:tel attribute and passed to readSchFeed.
// This way the tel: elements in the searchch shapes are in the namespace the reader is told to
// look for.
constexpr std::string_view kSwissNs = "http://tel.search.ch/api/spec/result/1.0/";

// The page of a directory: prefix, unit repeated to about 16 MiB, suffix.
std::string flat(std::string_view prefix, std::string_view unit, std::string_view suffix) {
  return test::repeatedPage(prefix, unit, suffix, kShapeSize);
}

// The script's opening tag is joined to the prefix and its closing tag to the suffix. Only the
// repeated units sit inside the JSON-LD, and the tags add to the page once, not per unit.
std::string ldScript(std::string_view prefix, std::string_view unit, std::string_view suffix) {
  return flat(std::string(R"(<script type="application/ld+json">)") + std::string(prefix), unit,
              std::string(suffix) + "</script>");
}

// Expected reply of every list reader given far more listings than kMaxListingsPerPage. It is the
// count one above the cap, written in the same "N listings" form as listings().
std::string tooMany() { return std::to_string(kMaxListingsPerPage + 1) + " listings"; }

// Rows compare strings, so every count goes through this one wording. That keeps a reader's reply
// and its expectation byte for byte comparable.
std::string listings(size_t n) { return std::to_string(n) + " listings"; }

template <class T>
std::string outcome(const Result<T>& r, const std::function<std::string(const T&)>& what) {
  // A failed Result becomes "error"; a good one is described by the row's own function. Readers
  // that fail and readers that succeed are then checked by one string comparison.
  return r ? what(*r) : "error";
}

// A stream over text without a copy of it.
class ViewBuffer : public std::streambuf {
 public:
  // Lets a reader that wants an std::istream consume the 16 MiB input in place. A
  // std::istringstream would copy it, and that copy would count towards the measured peak.
  explicit ViewBuffer(std::string_view text) {
    // The cast is needed only because setg takes char*. No put area is set, so the stream has
    // nowhere to write. The viewed text must outlive the buffer.
    char* p = const_cast<char*>(text.data());  // only ever read
    setg(p, p, p + text.size());
  }
};

// One reader under test. input is built outside the measured interval, so only read's allocations,
// and the string it returns, count towards the peak.
struct Row {
  const char* reader;
  std::function<std::string()> input;
  // Reads the input and says what came of it.
  std::function<std::string(std::string_view)> read;
  // Left empty when only the memory bound is checked, as in the results-file row.
  std::string expected;
};

TEST(ReaderMemory, FlatHostileShapesStayWithinFourTimesTheirSize) {
  // The site descriptions and the LT1551 reader are built once, before any measurement. The rows
  // below capture them by reference, so their own allocations never fall inside peakDuring.
  const EniroSite eniro{"no_gulesider", "NO", "no", "Gule Sider", std::string(kBase), "bedrifter"};
  const PagesDorSite pagesdor{"be_pagesdor", "BE", "fr", "PagesDor", std::string(kBase), "/fr/recherche/"};
  const LT1551 lt1551(SiteOptions{std::string(kBase), {}}, "1551.lt");

  const Row rows[] = {
      {"gelbeseiten list",
       [] {
         return flat(
             "<html>",
             R"(<article class="mod mod-Treffer" data-realid="1"><h2 class="mod-Treffer__name">x</h2></article>)",
             "");
       },
       [](std::string_view page) { return listings(parseGelbeSeitenList(page, kBase).size()); }, tooMany()},
      {"gelbeseiten load more", [] { return flat(R"({"anzahlTreffer":1,"html":"","x":[)", "[],", "[]]}"); },
       [](std::string_view body) {
         return outcome<std::string>(gelbeSeitenLoadMoreHTML(body),
                                     [](const std::string&) { return "html"; });
       },
       "error"},
      {"herold state", [] { return flat(R"(<script type="qwik/json">{"objs":[)", "[],", "[]]}</script>"); },
       [](std::string_view page) {
         return outcome<std::vector<Business>>(parseHerold(page, kBase),
                                               [](const auto& v) { return listings(v.size()); });
       },
       "error"},
      {"herold state, one text named from every listing",
       [] {
         // An 8 MiB text, then 40 identifiers, then 40 listings each naming the long text.
         const int n = 40;
         // Writes i in base 36, most significant digit first. For example, 37 gives 37 % 36 = 1,
         // then 37 / 36 = 1, so "11". The do-while makes 0 give "0", not an empty string.
         auto index = [](int i) {  // base 36, as the state writes references
           const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
           std::string out;
           do {
             out.insert(out.begin(), digits[i % 36]);
             i /= 36;
           } while (i > 0);
           return out;
         };
         // objs[0] is the 8 MiB text, and objs[1] to objs[40] are the identifiers written next.
         std::string page = R"(<script type="qwik/json">{"objs":[")" + std::string(8 << 20, 'a') + "\"";
         for (int i = 0; i < n; ++i) page += ",\"id" + std::to_string(i) + "\"";
         // Each listing's name and contacts are "0", a reference to objs[0]. A reader that copied
         // the referenced text for each listing would allocate 40 × 8 MiB = 320 MiB. That is far
         // over a bound of about 4 × 8 MiB + 16 MiB = 48 MiB.
         for (int i = 0; i < n; ++i) {
           // sid and cryptedSid both point at identifier 1 + i, skipping index 0 where the long
           // text sits.
           page += R"(,{"sid":")" + index(1 + i) + R"(","cryptedSid":")" + index(1 + i) +
                   R"(","name":"0","contacts":"0"})";
         }
         return page + "]}</script>";
       },
       [](std::string_view page) {
         return outcome<std::vector<Business>>(parseHerold(page, kBase),
                                               [](const auto& v) { return listings(v.size()); });
       },
       listings(1)},
      {"pagesjaunes list",
       [] { return flat("<html>", R"(<li id="bi-1" class="bi"><h3 bi-denomination-title>x</h3></li>)", ""); },
       [](std::string_view page) { return listings(parsePagesJaunesList(page, "", kBase).size()); },
       tooMany()},
      {"eniro items",
       [] {
         // Many tiny ItemList entries inside one JSON-LD graph. The expected reply is zero
         // listings, however many entries there are.
         return ldScript(R"({"@graph":[{"@type":"ItemList","itemListElement":[)", R"({"item":{"name":"a"}},)",
                         "{}]}]}");
       },
       [&](std::string_view page) { return listings(Eniro(eniro).parse(page).size()); }, listings(0)},
      {"json-ld graph of lists", [] { return ldScript(R"({"@graph":[)", "[],", "[]]}"); },
       [&](std::string_view page) { return listings(Eniro(eniro).parse(page).size()); }, listings(0)},
      {"pagesdor list",
       [] { return flat("<html>", R"(<li id="L1" class="result-item" data-js-map-title="x">)", ""); },
       [&](std::string_view page) { return listings(PagesDor(pagesdor).parse(page).size()); }, tooMany()},
      {"pagesdor listing data",
       [] {
         // The listing data sits in an HTML attribute with its quotes written as &quot;. Each
         // "[]," unit is an empty array once the entities are decoded.
         return flat(
             R"(<li id="L1" class="result-item" data-js-map-title="x" data-small-result="{&quot;x&quot;:[)",
             "[],", "[]]}\">");
       },
       [&](std::string_view page) { return listings(PagesDor(pagesdor).parse(page).size()); }, listings(1)},
      {"editus list",
       [] {
         return flat(
             "<html>",
             R"(<li class="search-list-item company" data-idCompany="1"><h2 class="name"><a href="/x">x</a></h2>)",
             "");
       },
       [](std::string_view page) { return listings(parseEditus(page, kBase).size()); }, tooMany()},
      {"searchch entries",
       [] {
         // One feed with about 16 MiB of empty entries. The expected reply is "error", not a list
         // of entries.
         return flat(std::string(R"(<feed xmlns="http://www.w3.org/2005/Atom" xmlns:tel=")") +
                         std::string(kSwissNs) + R"("><totalResults>1</totalResults>)",
                     "<entry/>", "</feed>");
       },
       [](std::string_view xml) {
         return outcome<SchFeed>(readSchFeed(xml, kSwissNs),
                                 [](const SchFeed& f) { return listings(f.entries.size()); });
       },
       "error"},
      {"searchch fields of one entry",
       [] {
         // A single entry carrying many empty tel:category and link children. It must still read
         // as one entry.
         return flat(std::string(R"(<feed xmlns="http://www.w3.org/2005/Atom" xmlns:tel=")") +
                         std::string(kSwissNs) + R"("><totalResults>1</totalResults><entry>)",
                     "<tel:category/><link/>", "</entry></feed>");
       },
       [](std::string_view xml) {
         return outcome<SchFeed>(readSchFeed(xml, kSwissNs),
                                 [](const SchFeed& f) { return listings(f.entries.size()); });
       },
       listings(1)},
      {"vrisko items",
       [] {
         return ldScript(R"({"@graph":[{"@type":"ItemList","itemListElement":[)", R"({"item":{"name":"a"}},)",
                         "{}]}]}");
       },
       [](std::string_view page) { return listings(parseVrisko(page, kBase).size()); }, listings(0)},
      {"zllv list",
       [] {
         return flat("<html>",
                     R"(<div class="list__item"><h2 class="list__title"><a href="/company/1">x</a></h2>)",
                     "");
       },
       [](std::string_view page) { return listings(parseZL(page, kBase).size()); }, tooMany()},
      {"lt1551 list",
       [] {
         return flat("<html>",
                     R"(<div class="tm-mcard"><h3 class="tm-mcard-title"><a href="/i-1">x</a></h3>)", "");
       },
       [&](std::string_view page) { return listings(lt1551.parse1551(page).size()); }, tooMany()},
      {"overpass elements", [] { return flat(R"({"elements":[)", R"({"tags":{"name":"a"}},)", "{}]}"); },
       [](std::string_view body) {
         // parseOverpass returns a deque, so outcome is instantiated for that type rather than
         // vector.
         return outcome<std::deque<Business>>(parseOverpass(body, "DE", "https://www.openstreetmap.org"),
                                              [](const auto& v) { return listings(v.size()); });
       },
       "error"},
      {"nominatim places", [] { return flat("[", "[],", "[]]"); },
       [](std::string_view body) { return "reference \"" + placeReference(body) + "\""; }, "reference \"\""},
      {"version document",
       [] { return flat(R"({"version":"9.0","url":"https://m.invalid/x","x":[)", "[],", "[]]}"); },
       [](std::string_view body) {
         // 1.9.1 stands for the running version, and false means not a packaged build. Although
         // the document names version 9.0, the expected reply has neither an update nor a control
         // record.
         VersionDocument doc = readVersionDocument(body, "1.9.1", false);
         return std::string(doc.update ? "update" : "no update") + (doc.control ? ", control" : "");
       },
       "no update"},
      {"maker's table", [] { return flat("a,b\n", ",\n", ""); },
       [](std::string_view body) {
         // The header "a,b" has two fields, and each ",\n" record also has two empty ones. Even
         // so, the expected reply is "error".
         return outcome<std::vector<CSVRecord>>(
             parseCSV(body), [](const auto& v) { return std::to_string(v.size()) + " rows"; });
       },
       "error"},
      {"e-mail finder, one address", [] { return flat("<p>", "a@b.cc ", "</p>"); },
       [](std::string_view page) { return std::to_string(emailsIn(page).size()) + " addresses"; },
       "1 addresses"},
      {"e-mail finder, every address new",
       [] {
         std::string page = "<p>";
         for (size_t n = 0; page.size() < kShapeSize; ++n) page += "a" + std::to_string(n) + "@b.cc ";
         return page;
       },
       [](std::string_view page) { return std::to_string(emailsIn(page).size()) + " addresses"; },
       "1000 addresses"},
      {"results file", [] { return flat("[", "{},", "{}]"); },
       [](std::string_view text) {
         // The stream reads the input in place through ViewBuffer, so no second copy of the 16 MiB
         // text enters the peak.
         ViewBuffer buffer(text);
         std::istream in(&buffer);
         size_t n = 0;
         // Businesses are counted in the callback and then dropped, so the row measures the reader
         // and not a list kept by the test.
         Status s = readBusinessArray(in, [&](Business&&) { ++n; });
         // A Status that converts to true is taken as the failure here.
         return s ? std::string("error") : listings(n);
       },
       ""},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.reader);
    // Built before peakDuring starts, so the input's own 16 MiB is not part of the measured peak.
    const std::string input = row.input();
    std::string got;
    // The reply is assigned inside the measured lambda, so the string it returns counts too.
    const size_t peak = alloc::peakDuring([&] { got = row.read(input); });
    // Prints every reader's input size, peak and bound even when the test passes, so a reader
    // nearing its bound shows before it fails.
    std::printf("%-30s %5.1f MiB input, peak %7.1f MiB, bound %5.1f MiB: %s\n", row.reader,
                static_cast<double>(input.size()) / (1 << 20), static_cast<double>(peak) / (1 << 20),
                static_cast<double>(alloc::readerBound(input.size())) / (1 << 20), got.c_str());
    // The bound comes from input.size(), not kShapeSize. The herold and e-mail shapes are built by
    // hand and differ in size.
    EXPECT_LE(peak, alloc::readerBound(input.size()));
    // An empty expectation skips the reply check, leaving only the memory bound.
    if (!row.expected.empty()) {
      EXPECT_EQ(got, row.expected);
    }
  }
}

}  // namespace
}  // namespace vnl
