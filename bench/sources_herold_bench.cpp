// Reading an Austrian result page: 30 listings in the page's state block, each with its address,
// rating, contacts and the opening hours, products and texts the reader passes over, inside about
// 150 KB of visible markup; parsed whole per iteration.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "sources/herold.h"
#include "support/throughput.h"

namespace {

using json = nlohmann::json;

// Writes an index in base 36 using the digits 0-9 then a-z, most significant first. For example,
// 75 gives 75 % 36 = 3, then 75 / 36 = 2, so the result is "23". An index of 0 gives "0" because
// the do-while body runs at least once.
std::string ref(size_t i) {
  std::string out;
  do {
    out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[i % 36]);
    i /= 36;
  } while (i > 0);
  return out;
}

std::string page() {
  json objs = json::array();
  // Appends a value to the flat object table and returns its position in base 36. Objects built
  // here hold these references instead of nested values, so inner values must be added before the
  // object that points to them.
  auto add = [&](json v) {
    objs.push_back(std::move(v));
    return ref(objs.size() - 1);
  };
  // This is the first entry, so its reference is "0"; every opening-hour note points to it.
  const std::string undefined = add("\x01");
  // The region and the industry are added once and shared by every listing, so many objects refer
  // to the same entries.
  const std::string state = add(json{{"name", add("Wien")}, {"slug", add("wien")}, {"id", add(9)}});
  const std::string industry = add(json{{"name", add("B\xc3\xa4"
                                                     "ckereien")},
                                        {"id", add(1234)}});
  // The three contact kinds are also stored once and referenced from each contact object.
  const std::string phoneType = add("PHONE"), emailType = add("EMAIL"), urlType = add("URL");
  std::string html =
      "<!DOCTYPE html><html lang=\"de\"><head><title>B\xc3\xa4"
      "ckerei in Wien</title></head><body><main>"
      "<nav class=\"pagination\">Seite 1 / 12</nav>";
  for (int n = 0; n < 30; ++n) {
    const std::string id = std::to_string(100000 + n);
    // Postal codes cycle through 23 values, from 1010 upward in steps of 10. For example, n = 24
    // gives 24 % 23 = 1, so the code is 1020.
    const std::string address = add(json{{"street", add("Hauptstra\xc3\x9f"
                                                        "e " +
                                                        std::to_string(n + 1))},
                                         {"zip", add(json{{"name", add(1010 + 10 * (n % 23))}})},
                                         {"city", add(json{{"name", add("Wien")}})},
                                         {"district", add(json{{"name", add("Innere Stadt")}})},
                                         {"state", state}});
    // Each listing adds seven hour entries and eight products with 120-byte descriptions, which
    // enlarges the table with data the reader skips.
    json hours = json::array();
    for (int day = 0; day < 7; ++day) {
      hours.push_back(
          add(json{{"day", add(day)}, {"from", add("07:00")}, {"to", add("18:30")}, {"note", undefined}}));
    }
    json products = json::array();
    for (int p = 0; p < 8; ++p) {
      products.push_back(add(json{{"name", add("Produkt " + std::to_string(p) +
                                               " der B\xc3\xa4"
                                               "ckerei " +
                                               id)},
                                  {"description", add(std::string(120, 'x'))}}));
    }
    // The contacts list is stored as its own entry, holding references to three typed contact
    // objects.
    const std::string contacts = add(
        json::array({add(json{{"type", phoneType}, {"value", add("43 1 " + id)}}),
                     add(json{{"type", emailType}, {"value", add("office" + id + "@baeckerei.at")}}),
                     add(json{{"type", urlType}, {"value", add("https://www.baeckerei-" + id + ".at/")}})}));
    // The listing object is added last, after everything it refers to. The reference it returns is
    // not kept.
    add(json{{"sid", add("s" + id)},
             {"name", add("B\xc3\xa4"
                          "ckerei Nummer " +
                          id)},
             {"cryptedSid", add("Y3J5cHRlZC" + id)},
             {"slug", add("baeckerei-nummer-" + id)},
             {"industry", industry},
             {"address", address},
             {"rating", add(json{{"average", add(4.4)}, {"count", add(17 + n)}})},
             {"coordinates", add(json{{"lat", add(48.2 + n * 0.001)}, {"lon", add(16.37 + n * 0.001)}})},
             {"contacts", contacts},
             {"openingHours", add(hours)},
             {"products", add(products)},
             {"description", add(std::string(400, 'y'))}});

    html +=
        "<article class=\"result\"><h2>B\xc3\xa4"
        "ckerei Nummer " +
        id + "</h2>";
    // Forty visible rows per article make up the markup that surrounds the table.
    for (int k = 0; k < 40; ++k) {
      html += "<div class=\"result__row\"><span class=\"label\">Eintrag " + std::to_string(k) +
              "</span><span class=\"value\">Mo-Fr 07:00 - 18:30</span></div>\n";
    }
    html += "</article>";
  }
  // The whole table is emitted once, after all articles, inside a qwik/json script as objs next to
  // an empty ctx object.
  return html + "</main><script type=\"qwik/json\">" + json{{"ctx", json::object()}, {"objs", objs}}.dump() +
         "</script></body></html>";
}

void BM_ParseResultPage(benchmark::State& state) {
  static const std::string html = page();
  // parseHerold returns a result that can fail. A failure, or any count other than 30, skips the
  // run.
  auto first = vnl::parseHerold(html, "https://www.herold.test");
  if (!first.ok() || first->size() != 30) {
    state.SkipWithError("the page does not hold 30 listings");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(vnl::parseHerold(html, "https://www.herold.test"));
    // heroldPageCount is timed on each pass as well; its result is not checked.
    benchmark::DoNotOptimize(vnl::heroldPageCount(html));
  }
  // The listing count is the fixed 30 that the check above confirmed.
  vnl::bench::reportThroughput(state, html.size(), 30);
  // Reports the page size in thousands of bytes as an extra counter.
  state.counters["page_KB"] = static_cast<double>(html.size()) / 1e3;
}
BENCHMARK(BM_ParseResultPage)->Unit(benchmark::kMillisecond);

}  // namespace
