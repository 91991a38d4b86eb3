// Throughput of the text helpers on a directory result page of about 1 MB: stripTags and
// htmlUnescape over the whole page, find1 with a pattern that matches near the end (the page is
// scanned to there) and with one that never matches.
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <random>
#include <string>

#include "core/text.h"
#include "fetch/text.h"

namespace {

// A result page as the directories send it: a head with styles and scripts, then listings with
// nested markup, data attributes holding HTML-escaped JSON, named and numeric references, UTF-8
// text and the indentation of a template engine.
std::string resultPage(size_t targetSize) {
  static const char* kNames[] = {"Zahnarztpraxis Dr. M&uuml;ller &amp; Kollegen",
                                 "Praxis am Rathaus",
                                 "Dentalzentrum K\xC3\xB6ln-S\xC3\xBC"
                                 "d",
                                 "Dr. med. dent. Anna Schr&ouml;der",
                                 "Zahn&auml;rzte am Markt GbR",
                                 "L&#228;chelwerk Zahnmedizin"};
  static const char* kStreets[] = {"Hauptstra&szlig;e", "Aachener Str.", "Am Neumarkt",
                                   "Ringstra\xC3\x9F"
                                   "e",
                                   "Venloer Stra&szlig;e"};
  std::mt19937 rng(42);
  std::string page;
  page.reserve(targetSize + 32 * 1024);
  page +=
      "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n  <meta charset=\"utf-8\">\n"
      "  <title>Zahnarzt in K&ouml;ln | 1.234 Treffer</title>\n"
      "  <style>.mod-Treffer{display:flex;margin:0 0 16px}.mod-Treffer__name{font-weight:700}</style>\n"
      "  <script>window.dataLayer=window.dataLayer||[];dataLayer.push({\"page\":\"suche\",\"hits\":1234});"
      "</script>\n</head>\n<body class=\"page-suche\">\n  <div id=\"main\">\n";
  for (int i = 0; page.size() < targetSize; ++i) {
    const char* name = kNames[rng() % 6];
    const char* street = kStreets[rng() % 5];
    std::string id = std::to_string(100000 + rng() % 900000);
    page += "    <article class=\"mod mod-Treffer\" data-realid=\"" + id + "\" data-tnr=\"" +
            std::to_string(i) + "\">\n";
    page +=
        "      <div class=\"mod-Treffer__inner\">\n        <a "
        "href=\"https://www.example-directory.de/gsbiz/" +
        id +
        "\" class=\"mod-Treffer__link\" data-wipe=\"{&quot;listener&quot;:&quot;click&quot;,"
        "&quot;name&quot;:&quot;Detailseite&quot;,&quot;id&quot;:&quot;" +
        id + "&quot;}\">\n";
    page +=
        "          <h2 class=\"mod-Treffer__name\" data-wipe-name=\"Titel\">" + std::string(name) + "</h2>\n";
    page += "        </a>\n        <p class=\"mod-Treffer--besteBranche\">Zahn&auml;rzte</p>\n";
    page += "        <div class=\"mod-AdresseKompakt\">\n          <p>" + std::string(street) + " " +
            std::to_string(1 + rng() % 200) + ",&nbsp;" + std::to_string(50667 + rng() % 300) +
            " K&ouml;ln&nbsp;(Innenstadt)</p>\n";
    page += "          <span class=\"mod-AdresseKompakt__entfernung\">" + std::to_string(rng() % 30) +
            ",4 km</span>\n";
    page +=
        "        </div>\n        <div class=\"mod-TelefonnummerKompakt\">\n"
        "          <a class=\"mod-TelefonnummerKompakt__phoneNumber\" href=\"tel:0221" +
        std::to_string(1000000 + rng() % 9000000) + "\">(0221) " + std::to_string(100000 + rng() % 900000) +
        "</a>\n        </div>\n";
    page +=
        "        <div class=\"mod-WebseiteKompakt\" "
        "data-webseitelink=\"aHR0cHM6Ly93d3cucHJheGlzLW11ZWxsZXIuZGU=\">"
        "<span>Webseite</span></div>\n";
    page += "        <div class=\"mod-BewertungKompakt\" title=\"4,6 von 5 Sternen\">\n";
    for (int s = 0; s < 5; ++s) {
      page +=
          "          <svg class=\"star\" viewBox=\"0 0 24 24\"><path d=\"M12 17.27L18.18 21l-1.64-7.03L22 "
          "9.24l-7.19-.61L12 2 9.19 8.63 2 9.24l5.46 4.73L5.82 21z\"/></svg>\n";
    }
    page += "          <span class=\"mod-BewertungKompakt__count\">(" + std::to_string(rng() % 300) +
            ")</span>\n        </div>\n";
    page +=
        "        <p class=\"mod-Treffer__text\">&bdquo;Wir sind f&uuml;r Sie da&ldquo; &ndash; "
        "Prophylaxe, Implantologie &amp; &Auml;sthetik. &Ouml;ffnungszeiten: Mo&#8211;Fr 8&#x2013;18 Uhr. "
        "Barrierefreier Zugang &#10003;</p>\n";
    page += "      </div>\n    </article>\n";
  }
  page +=
      "    <div class=\"mod-LoadMore\" data-total=\"1234\">Mehr anzeigen</div>\n  </div>\n"
      "  <footer><p>&copy; 2025 Verzeichnis GmbH &middot; Impressum &middot; Datenschutz</p></footer>\n"
      "  <script type=\"application/json\" id=\"state\">{\"hits\":{\"companies\":1234}}</script>\n"
      "</body>\n</html>\n";
  return page;
}

const std::string& page() {
  static const std::string p = resultPage(1 << 20);
  return p;
}

void setBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page().size()));
}

void BM_StripTags(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vnl::stripTags(page()));
  setBytes(state);
}
BENCHMARK(BM_StripTags);

void BM_HtmlUnescape(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vnl::htmlUnescape(page()));
  setBytes(state);
}
BENCHMARK(BM_HtmlUnescape);

void BM_Find1NearTheEnd(benchmark::State& state) {
  static const RE2 kTotal("hits\\\\?\":\\{\\\\?\"companies\\\\?\":(\\d+)");
  if (vnl::find1(kTotal, page()) != "1234") state.SkipWithError("pattern did not match");
  for (auto _ : state) benchmark::DoNotOptimize(vnl::find1(kTotal, page()));
  setBytes(state);
}
BENCHMARK(BM_Find1NearTheEnd);

void BM_Find1NoMatch(benchmark::State& state) {
  static const RE2 kEmail("(?s)id=\"email_versenden\"[^>]*data-link=\"mailto:([^\"?]+)");
  for (auto _ : state) benchmark::DoNotOptimize(vnl::find1(kEmail, page()));
  setBytes(state);
}
BENCHMARK(BM_Find1NoMatch);

void BM_Find1EveryListing(benchmark::State& state) {
  // The way sources read a page: one pattern per listing, each search starting at the listing.
  static const RE2 kName("<h2 class=\"mod-Treffer__name\"[^>]*>([^<]*)</h2>");
  static const std::string_view kStart = "<article ";
  for (auto _ : state) {
    std::string_view rest = page();
    for (size_t at = rest.find(kStart); at != std::string_view::npos; at = rest.find(kStart)) {
      rest.remove_prefix(at + kStart.size());
      size_t end = rest.find("</article>");
      benchmark::DoNotOptimize(vnl::find1(kName, rest.substr(0, end)));
    }
  }
  setBytes(state);
}
BENCHMARK(BM_Find1EveryListing);

}  // namespace
