// Reading a Luxembourg result page: a sponsored strip and 20 listing blocks with address, map
// position, rating and web link in about 300 KB of page markup, parsed whole per iteration with
// its hit count.
#include <benchmark/benchmark.h>

#include <string>

#include "sources/editus.h"
#include "support/throughput.h"

namespace {

// Builds one listing item with the id n placed in the company id, both map coordinates, the logo
// path and the link. For example, id 1001 gives latitude 49.611001. Sponsored items stop after the
// name heading, so they carry no address, rating or web link.
std::string listing(int id, bool sponsored) {
  const std::string n = std::to_string(id);
  std::string html = R"(<li class="search-list-item company" data-idCompany=")" + n +
                     R"(" data-latitude="49.61)" + n + R"(" data-longitude="6.13)" + n + R"(">)" +
                     R"(<div class="logo"><img src="/img/logo-)" + n + R"(.png" alt=""></div>)" +
                     R"(<h2 class="name" itemprop="name"><a href="https://www.editus.test/fr/entreprise-)" +
                     n + R"(" title="Boulangerie">Boulangerie <strong>Schmit</strong> &amp; Fils )" + n +
                     "</a></h2>";
  if (sponsored) return html + "</li>";
  // Each regular item gets 120 rows of opening-hour markup. This is text the parser has to pass
  // over, and it makes up most of the page.
  for (int k = 0; k < 120; ++k) {
    html += "<div class=\"opening-hours__row\"><span class=\"day\">Horaire " + std::to_string(k) +
            "</span><span class=\"value\">07:00 - 18:30</span></div>\n";
  }
  html +=
      R"(<div class="address"><span class="street">12, rue de l'Alzette</span>)"
      R"(<span class="zip-code">L-4011</span> <span class="locality">Esch-sur-Alzette (Esch)</span></div>)"
      R"(<div class="rating"><span class="stars"><strong>4,6</strong>/5</span>)"
      R"(<span class="comments"><strong>38</strong> avis</span></div>)"
      R"(<a class="btn btn-website" target="_blank" href="https://www.schmit.lu/">Site web</a>)"
      R"(<a class="btn btn-phone" href="#">Afficher le num&eacute;ro</a></li>)";
  return html;
}

std::string page() {
  std::string html =
      "<!DOCTYPE html><html><head><title>Boulangerie | Luxembourg | Editus</title></head><body>"
      "<h1>Boulangerie <span>| 1\xc2\xa0"
      "234 r\xc3\xa9sultats</span></h1><section id=\"top-frames\">";
  // Three sponsored items with ids 901 to 903 go in the top strip, outside the results list. The
  // check below requires the parse to yield 20 listings, not 23.
  for (int n = 1; n <= 3; ++n) html += listing(900 + n, true);
  html += "</section><section class=\"results\"><ul>";
  // The regular items take ids 1001 to 1020, so none shares an id with a sponsored item.
  for (int n = 1; n <= 20; ++n) html += listing(1000 + n, false);
  return html + "</ul></section></body></html>";
}

void BM_ParseResultPage(benchmark::State& state) {
  // The page is built once per process and reused across runs, so building it never enters the
  // timed loop.
  static const std::string html = page();
  const size_t listings = vnl::parseEditus(html, "https://www.editus.test").size();
  // Both readers run once before timing. A listing count other than 20, or a heading total other
  // than 1234, skips the benchmark rather than timing a wrong parse.
  if (listings != 20 || vnl::editusTotal(html) != 1234) {
    state.SkipWithError("the page does not hold 20 listings and its count");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(vnl::parseEditus(html, "https://www.editus.test"));
    // The total is read on each pass as well, so the time covers everything taken from one page.
    benchmark::DoNotOptimize(vnl::editusTotal(html));
  }
  // Throughput uses the page size and the listing count measured before the loop.
  vnl::bench::reportThroughput(state, html.size(), listings);
}
BENCHMARK(BM_ParseResultPage)->Unit(benchmark::kMillisecond);

}  // namespace
