// Reading a Benelux result page: 20 listings with their attribute JSON in about 300 KB of page
// markup, parsed whole per iteration.
#include <benchmark/benchmark.h>

#include <string>

#include "sources/pagesdor.h"
#include "support/throughput.h"

namespace {

std::string page() {
  std::string html = "<!DOCTYPE html><html><body><h1>1.234 r\xc3\xa9sultats</h1><ul>";
  // Twenty items with ids L1001 to L1020. Title, link and phone sit in one entity-escaped JSON
  // attribute and the rating in another, so both must be unescaped before they read as JSON.
  for (int n = 1; n <= 20; ++n) {
    std::string id = std::to_string(1000 + n);
    html += R"(<li id="L)" + id + R"(" data-js-map-lat="51.05" data-js-map-lng="3.71" class="result-item")" +
            R"( data-small-result="{&quot;title&quot;:&quot;Bakkerij Peeters )" + id +
            R"(&quot;,&quot;href&quot;:&quot;/b/L)" + id +
            R"(/&quot;,&quot;phone&quot;:&quot;09 123 45 67&quot;}")" +
            R"( data-listing="{&quot;ratingAvg&quot;:4.6,&quot;ratingCount&quot;:38}">)";
    // Sixty block rows per item lie between the attributes and the address spans.
    for (int k = 0; k < 60; ++k) {
      html += "<div class=\"result-item__block\"><span class=\"label\">Openingsuren " + std::to_string(k) +
              "</span><span class=\"value\">08:00 - 18:00</span></div>\n";
    }
    // Street and postcode are in marked spans, but the town is in an unmarked span. The web link
    // carries a query string with an escaped ampersand.
    html +=
        R"(<span data-yext="street">Veldstraat 12</span>, <span data-yext="postal-code">9000</span> <span>Gent</span>)"
        R"(<a href="https://www.peeters.be/?utm_source=gg&amp;id=7" data-ta="LinkClick">Website</a>)"
        R"(<a href="mailto:info@peeters.be">Mail</a></li>)";
  }
  return html + "</ul></body></html>";
}

void BM_ParseResultPage(benchmark::State& state) {
  static const std::string html = page();
  // The source is constructed once outside the loop, and parse is called on this const object
  // every pass.
  const vnl::PagesDor source(
      {"be_pagesdor", "BE", "fr", "Pages d'Or", "https://www.goudengids.test", "/bedrijven/"});
  const size_t listings = source.parse(html).size();
  // Any count other than 20 skips the run.
  if (listings != 20) {
    state.SkipWithError("the page does not hold 20 listings");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(source.parse(html));
    // The heading total is read on each pass but not checked.
    benchmark::DoNotOptimize(vnl::pagesDorTotal(html));
  }
  vnl::bench::reportThroughput(state, html.size(), listings);
}
BENCHMARK(BM_ParseResultPage)->Unit(benchmark::kMillisecond);

}  // namespace
