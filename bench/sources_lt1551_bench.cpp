// Reading a Lithuanian result page: 20 listing cards with sub-title, map link, phone, e-mail and
// web site in about 110 KB of page markup, parsed whole per iteration.
#include <benchmark/benchmark.h>

#include <string>

#include "sources/lt1551.h"
#include "support/throughput.h"

namespace {

std::string page() {
  std::string html =
      "<!DOCTYPE html><html lang=\"lt\"><head><title>Odontologai</title></head><body><div "
      "class=\"tm-results\">";
  // Twenty cards with ids 10001 to 10020. Each title link starts with a newline and holds entities
  // and a nested span; the sub-title mixes bold text with an entity.
  for (int n = 1; n <= 20; ++n) {
    const std::string id = std::to_string(10000 + n);
    html += "<div class=\"tm-mcard tm-mcard-premium\" data-id=\"" + id +
            "\"><h3 class=\"tm-mcard-title\">\n<a href=\"/imones/odontologijos-klinika-sypsena-" + id +
            "/\">Odontologijos klinika &bdquo;\xc5\xa0ypsena&ldquo; <span>UAB</span></a></h3>"
            "<div class=\"tm-mcard-sub\">Odontologijos <b>klinikos</b> &amp; kabinetai</div>";
    // Forty hour rows per card put most of the markup between the title and the contact details.
    for (int k = 0; k < 40; ++k) {
      html += "<div class=\"tm-mcard-row\"><span class=\"label\">Darbo laikas " + std::to_string(k) +
              "</span><span class=\"value\">08:00 - 18:00</span></div>\n";
    }
    // The address is the text of a map link and ends with an entity before the town. The phone
    // link has a newline before its icon, the mail link carries a subject query, and the web link
    // shows only an icon.
    html +=
        "<div class=\"tm-mcard-address\"><i class=\"uk-icon-map-marker\"></i>"
        "<a href=\"https://maps.test/search/?api=1&amp;query=54.6872%2C25.2797\" target=\"_blank\">"
        "Gedimino pr. " +
        std::to_string(n) +
        ", Senamiestis,&nbsp;Vilnius</a></div><div class=\"tm-mcard-actions\">"
        "<a class=\"tm-mcard-call\" href=\"tel:+37052000001\">\n<i class=\"uk-icon-phone\"></i> "
        "+370&nbsp;5 200 0001</a><a href=\"mailto:info@sypsena.lt?subject=Klausimas\">El. pa\xc5\xa1tas</a>"
        "<a href=\"https://sypsena.lt/\" target=\"_blank\" title=\"sypsena.lt\"><i "
        "class=\"uk-icon-globe\"></i>"
        "</a></div></div>\n";
  }
  // A pagination list follows the results container. Its link is not a card, and the check below
  // still expects exactly 20 listings.
  return html +
         "</div><ul class=\"uk-pagination\"><li><a href=\"/paieska/?city=Vilnius&amp;keyword=odontologas&amp;"
         "page=2\"><i class=\"uk-icon-angle-right\"></i></a></li></ul></body></html>";
}

void BM_ParseResultPage(benchmark::State& state) {
  static const std::string html = page();
  // The source is built once outside the timed loop; parse1551 is called on the const object.
  const vnl::LT1551 source({"https://www.1551.test", {}}, "1551.test");
  const size_t listings = source.parse1551(html).size();
  // Any count other than 20 skips the run.
  if (listings != 20) {
    state.SkipWithError("the page does not hold 20 listings");
    return;
  }
  // Only the listing parse is timed here; no total is read for this page.
  for (auto _ : state) benchmark::DoNotOptimize(source.parse1551(html));
  vnl::bench::reportThroughput(state, html.size(), listings);
}
BENCHMARK(BM_ParseResultPage)->Unit(benchmark::kMillisecond);

}  // namespace
