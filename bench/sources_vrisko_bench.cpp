// Reading a Greek result page: 20 listings as JSON-LD (numbers partly as texts, Greek text partly
// as \u escapes) inside about 400 KB of page markup, as the site sends them, parsed whole per
// iteration.
#include <benchmark/benchmark.h>

#include <string>

#include "sources/vrisko.h"
#include "support/throughput.h"

namespace {

// Markup around the data, like the site's own: nested blocks with classes and Greek text.
std::string filler(size_t bytes) {
  std::string out;
  // Appends whole blocks until the size reaches bytes, so the result can exceed bytes by up to one
  // block; n numbers the blocks so that no two are alike.
  for (int n = 0; out.size() < bytes; ++n) {
    out += "<div class=\"AdvAreaRight\"><h2 class=\"CompanyName\">Οδοντίατρος " + std::to_string(n) +
           "</h2><a href=\"/details/" + std::to_string(n) + "\">Περισσότερα</a></div>\n";
  }
  return out;
}

// Twenty listings joined into one JSON-LD item list, which is then placed between two runs of
// markup.
std::string page() {
  std::string items;
  for (int n = 1; n <= 20; ++n) {
    // Ids 700001 to 700020, each used in both @id and url.
    const std::string id = std::to_string(700000 + n);
    // Commas go only between items, so the array stays valid JSON.
    if (n > 1) items += ',';
    items +=
        R"({"@type":"ListItem","position":)" + std::to_string(n) +
        R"(,"item":{"@type":["LocalBusiness","Dentist"],"@id":"https://www.vrisko.test/details/)" + id +
        R"(","name":"\u039f\u03b4\u03bf\u03bd\u03c4\u03b9\u03b1\u03c4\u03c1\u03b5\u03af\u03bf )"
        R"(Παπαδόπουλος &amp; Υιοί )" +
        std::to_string(n) + R"(","url":"https://www.vrisko.test/details/)" + id +
        R"(/odontiatreio","telephone":["210 123 4567","697 000 1111"],"email":"info@papadopoulos.gr",)"
        R"("sameAs":["https://www.facebook.com/papadopoulos","https://papadopoulos.gr/"],)"
        R"("address":{"@type":"PostalAddress","streetAddress":"Λεωφόρος Αλεξάνδρας 12","postalCode":"114 73",)"
        R"("addressLocality":"Αθήνα - Αμπελόκηποι","addressRegion":"Αττική","addressCountry":"GR"},)"
        R"("location":{"@type":"Place","geo":{"@type":"GeoCoordinates","latitude":"37.9928","longitude":23.7476}},)"
        R"("aggregateRating":{"@type":"AggregateRating","ratingValue":"4.5","reviewCount":27}}})";
  }
  // Two fillers of 200000 bytes put the script in the middle of the page, so the parser passes
  // about 200 KB of markup before the data and as much after it.
  return "<!DOCTYPE html><html lang=\"el\"><head><title>Οδοντίατροι Αθήνα</title></head><body>" +
         filler(200'000) +
         R"(<script type="application/ld+json">{"@context":"https://schema.org","@graph":[)"
         R"({"@type":"WebPage","name":"Οδοντίατροι Αθήνα"},{"@type":"ItemList","itemListElement":[)" +
         items + "]}]}</script>" + filler(200'000) + "</body></html>";
}

void BM_ParseResultPage(benchmark::State& state) {
  // Static, so the page is built once and never inside a timed iteration.
  static const std::string html = page();
  // One untimed parse first: a page that does not yield all 20 listings stops the benchmark with
  // an error instead of timing a parse that found nothing.
  const size_t listings = vnl::parseVrisko(html, "https://www.vrisko.test").size();
  if (listings != 20) {
    state.SkipWithError("the page does not hold 20 listings");
    return;
  }
  // DoNotOptimize keeps the parsed result alive, so the compiler cannot drop the call.
  for (auto _ : state) benchmark::DoNotOptimize(vnl::parseVrisko(html, "https://www.vrisko.test"));
  // Throughput uses the listing count checked above.
  vnl::bench::reportThroughput(state, html.size(), listings);
}
BENCHMARK(BM_ParseResultPage)->Unit(benchmark::kMillisecond);

}  // namespace
