// Reading a Latvian result page: 20 listing blocks with address, phone, web site, route and
// category tags in about 120 KB of page markup, parsed whole per iteration.
#include <benchmark/benchmark.h>

#include <string>

#include "sources/zllv.h"
#include "support/throughput.h"

namespace {

// One page: a head with a next-page link whose query holds an &amp; entity, then 20 listing blocks
// inside a list container.
std::string page() {
  std::string html =
      "<!DOCTYPE html><html lang=\"lv\"><head><title>Zob\xc4\x81rsti R\xc4\xabg\xc4\x81</title>"
      "<link rel=\"next\" href=\"https://www.zl.test/meklet/Zob%C4%81rsts/R%C4%ABga?page=2&amp;s=1\">"
      "</head><body><div class=\"list\">";
  for (int n = 1; n <= 20; ++n) {
    // Ids 1001 to 1020 appear in data-id, the company link, the title text and the web site's
    // query.
    const std::string id = std::to_string(1000 + n);
    html += "<div class=\"list__item list__item--premium\" data-id=\"" + id +
            "\"><div class=\"list__item__body\"><h2 class=\"list__title list__title--big\">"
            "<a href=\"https://www.zl.test/company/zobu-klinika-" +
            id + "/\" title=\"Zobu kl\xc4\xabnika\">Zobu kl\xc4\xabnika &quot;Smaids&quot; " + id +
            " <small>SIA</small></a></h2>";
    // Forty label and value rows per listing make up most of the page's size; they sit between the
    // title and the address, so the parser must pass them on each listing.
    for (int k = 0; k < 40; ++k) {
      html += "<div class=\"list__item__text\"><span class=\"label\">Darba laiks " + std::to_string(k) +
              "</span><span class=\"value\">08:00 - 18:00</span></div>\n";
    }
    // The literals are cut after \x escapes because a hex escape runs on through any hex digits
    // that follow, as the b of bas would; adjacent pieces still join into one literal. The address
    // joins street and city with &nbsp;, and the route link carries coordinates.
    html +=
        "<div class=\"list__address\">Br\xc4\xab"
        "v\xc4\xab"
        "bas iela " +
        std::to_string(n) +
        ",&nbsp;R\xc4\xab"
        "ga, LV-1010</div><ul class=\"media-list\">"
        "<li><a href=\"tel:+37167000001\" class=\"media-list__link\"><i class=\"fas fa-phone-square\"></i> "
        "<span class=\"media-list__text\">+371 67 000 001</span></a></li>"
        "<li><a href=\"https://smaids.lv/?utm_source=zl&amp;utm_medium=list&amp;id=" +
        id +
        "\" class=\"media-list__link\" target=\"_blank\"><i class=\"fas fa-globe\"></i> smaids.lv</a></li>"
        "<li><a href=\"https://www.google.com/maps/dir/?api=1&amp;destination=56.9560,24.1210\" "
        "class=\"media-list__link\">Mar\xc5\xa1ruts</a></li></ul><ul class=\"hashtags\">"
        "<li class=\"hashtags__item hashtags__item--main\"><a href=\"/meklet/zob\">12 "
        "Zob\xc4\x81rstniec\xc4\xab"
        "ba</a></li><li class=\"hashtags__item\"><a "
        "href=\"/meklet/imp\">Implanti</a></li></ul></div></div>\n";
  }
  // Closes the list container, the body and the page.
  return html + "</div></body></html>";
}

void BM_ParseResultPage(benchmark::State& state) {
  // Built once, outside any timed iteration.
  static const std::string html = page();
  // An untimed parse with the same base address; anything other than 20 listings ends the
  // benchmark with an error rather than timing an empty result.
  const size_t listings = vnl::parseZL(html, "https://www.zl.test/meklet/").size();
  if (listings != 20) {
    state.SkipWithError("the page does not hold 20 listings");
    return;
  }
  // DoNotOptimize keeps the result, so the parse cannot be optimised away.
  for (auto _ : state) benchmark::DoNotOptimize(vnl::parseZL(html, "https://www.zl.test/meklet/"));
  // Bytes and listings per second, from the iteration count.
  vnl::bench::reportThroughput(state, html.size(), listings);
}
BENCHMARK(BM_ParseResultPage)->Unit(benchmark::kMillisecond);

}  // namespace
