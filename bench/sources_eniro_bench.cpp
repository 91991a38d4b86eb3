// Reading a Nordic result page: 25 listings as JSON-LD inside about 400 KB of page markup, as the
// sites send them, parsed whole per iteration.
#include <benchmark/benchmark.h>

#include <string>

#include "sources/eniro.h"
#include "support/throughput.h"

namespace {

// Markup around the data, like the sites' own: nested blocks with classes and text.
std::string filler(size_t bytes) {
  std::string out;
  // Appends whole blocks until the output reaches at least the requested size, so it can overshoot
  // by up to one block. The counter n only varies each block's label and link.
  for (int n = 0; out.size() < bytes; ++n) {
    out += "<div class=\"result-card__inner\"><span class=\"label\">Tannlege " + std::to_string(n) +
           "</span><a href=\"/tannlege-" + std::to_string(n) + "/bedrift\">Vis mer</a></div>\n";
  }
  return out;
}

std::string page() {
  std::string items;
  // Builds 25 list items with positions 1 to 25 and ids 100001 to 100025, joined by commas with
  // none before the first. Each name holds an HTML entity and a JSON unicode escape that the
  // parser meets on every item.
  for (int n = 1; n <= 25; ++n) {
    if (n > 1) items += ',';
    items +=
        R"({"@type":"ListItem","position":)" + std::to_string(n) +
        R"(,"item":{"@type":["LocalBusiness","Dentist"],"@id":"https://www.gulesider.test/t/)" +
        std::to_string(100000 + n) + R"(/bedrift#business","name":"Tannlege Hansen &amp; S\u00f8nn AS )" +
        std::to_string(n) + R"(","url":"https://www.gulesider.test/t/)" + std::to_string(100000 + n) +
        R"(/bedrift","telephone":"22 33 44 55","email":"post@hansen.no",)"
        R"("sameAs":["https://www.facebook.com/hansen","https://hansen.no/"],)"
        R"("address":{"@type":"PostalAddress","streetAddress":"Karl Johans gate 12","postalCode":"0154",)"
        R"("addressLocality":"Oslo","addressRegion":"Oslo","addressCountry":"NO"},)"
        R"("geo":{"@type":"GeoCoordinates","latitude":59.9127,"longitude":10.7461},)"
        R"("aggregateRating":{"@type":"AggregateRating","ratingValue":4.5,"ratingCount":27}}})";
  }
  // The data sits between two runs of filler of at least 200,000 bytes each, so a reader scans
  // roughly that much markup before reaching it. A separate state script comes just before the
  // JSON-LD block.
  return "<!DOCTYPE html><html><head><title>Tannlege Oslo</title></head><body>" + filler(200'000) +
         R"(<script>window.__STATE__={"hits\":{\"companies\":812}}</script>)" +
         R"(<script type="application/ld+json">{"@context":"https://schema.org","@graph":[{"@type":"ItemList",)"
         R"("itemListElement":[)" +
         items + "]}]}</script>" + filler(200'000) + "</body></html>";
}

void BM_ParseResultPage(benchmark::State& state) {
  static const std::string html = page();
  // The source is constructed once outside the loop, and parse is called on this const object
  // every pass.
  const vnl::Eniro source(
      {"no_gulesider", "NO", "nb", "Gule Sider", "https://www.gulesider.test", "bedrifter"});
  const size_t listings = source.parse(html).size();
  // Any count other than 25 marks the run as failed instead of timing a page the parser misreads.
  if (listings != 25) {
    state.SkipWithError("the page does not hold 25 listings");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(source.parse(html));
    // eniroHits runs on every pass, but its result is never checked; it is only kept from being
    // optimised away.
    benchmark::DoNotOptimize(vnl::eniroHits(html));
  }
  vnl::bench::reportThroughput(state, html.size(), listings);
}
BENCHMARK(BM_ParseResultPage)->Unit(benchmark::kMillisecond);

}  // namespace
