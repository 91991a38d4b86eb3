// Reading a French result page: 20 listings in about 140 KB of page markup, parsed whole per
// iteration, and a detail page of about 90 KB with its phone and e-mail at the end.
#include <benchmark/benchmark.h>

#include <string>

#include "sources/pagesjaunes.h"
#include "support/throughput.h"

namespace {

// Base address passed to the list parser on every call.
const std::string kBase = "https://www.pagesjaunes.test";

// Each line is one hours block. The result page uses 60 per listing and the detail page uses 800.
std::string filler(int lines) {
  std::string out;
  for (int k = 0; k < lines; ++k) {
    out += "<div class=\"bi-horaires\"><span class=\"label\">Horaires " + std::to_string(k) +
           "</span><span class=\"value\">08:00 - 18:00</span></div>\n";
  }
  return out;
}

std::string resultPage() {
  // The result count in the heading sits in its own span, with a multi-byte separator between its
  // digits.
  std::string html =
      "<!DOCTYPE html><html><body><h1>Plombier : <span id=\"SEL-nbresultat\">1\xc2\xa0"
      "234</span> r\xc3\xa9sultats</h1><ul class=\"bi-list\">";
  // Twenty listings with ids bi-1001 to bi-1020. Each has a name, activity, address link, rating,
  // and a web button whose target is stored encoded in an entity-escaped JSON attribute.
  for (int n = 1; n <= 20; ++n) {
    std::string id = std::to_string(1000 + n);
    html +=
        R"(<li id="bi-)" + id + R"(" class="bi bi-pro"><div class="bi-header"><a class="bi-denomination">)" +
        R"(<h3 class="truncate-2-lines bi-denomination-title">Plomberie Dupont )" + id + "</h3></a></div>" +
        R"(<div class="bi-activity"><span class="bi-activity-unit small">plombiers +3 autres</span></div>)" +
        R"(<a class="bi-adresse-link pj-lb pj-link" href="#">12 rue de Rivoli, 75001 Paris )" +
        R"(<span class="icon"></span></a>)" + filler(60) +
        R"(<span class="note_moyenne">4,5</span> <span class="bi-rating">(12 avis)</span>)" +
        R"(<a class="btn bi-website pj-lb" data-pjlb="{&quot;url&quot;:&quot;)" +
        "aHR0cHM6Ly93d3cucGxvbWJlcmllLWR1cG9udC5mcg==&quot;}\">Site</a></li>\n";
  }
  return html + "</ul></body></html>";
}

std::string detailPage() {
  // The contact block comes after 800 filler lines, so the reader has to scan nearly the whole
  // page before reaching the phone and e-mail.
  return "<!DOCTYPE html><html><body>" + filler(800) +
         R"(<div class="coord-numero-mobile" data-pjlb='{"url":"dGVsOiszMyA2IDEyIDM0IDU2IDc4"}'></div>)"
         R"(<span class="coord-numero"><b>01 44 55 66 77</b></span>)"
         R"(<a href="mailto:contact@plomberie-dupont.fr">mail</a></body></html>)";
}

void BM_ParseResultPage(benchmark::State& state) {
  static const std::string html = resultPage();
  // The list parser takes a city name as well as the base address.
  const size_t listings = vnl::parsePagesJaunesList(html, "Paris", kBase).size();
  if (listings != 20) {
    state.SkipWithError("the page does not hold 20 listings");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(vnl::parsePagesJaunesList(html, "Paris", kBase));
    // The heading total is read on each pass but not checked.
    benchmark::DoNotOptimize(vnl::pagesJaunesTotal(html));
  }
  vnl::bench::reportThroughput(state, html.size(), listings);
}
BENCHMARK(BM_ParseResultPage)->Unit(benchmark::kMillisecond);

void BM_ApplyDetailPage(benchmark::State& state) {
  static const std::string html = detailPage();
  for (auto _ : state) {
    // Each pass fills a fresh Business, so nothing found in one pass carries into the next.
    vnl::Business b;
    vnl::applyPagesJaunesDetail(html, b);
    benchmark::DoNotOptimize(b);
  }
  // kIsRate divides the total megabytes processed by the elapsed time, which gives MB/s. No
  // listing count applies to a detail page.
  state.counters["MB"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(html.size()) / 1e6,
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ApplyDetailPage)->Unit(benchmark::kMicrosecond);

}  // namespace
