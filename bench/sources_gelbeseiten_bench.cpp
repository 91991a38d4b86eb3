// Reading a German result page of about 1 MB: the listings of the result-page fixture repeated
// with fresh identifiers between its own head and footer, parsed whole per iteration.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "sources/gelbeseiten_parse.h"
#include "support/throughput.h"

namespace {

constexpr size_t kPageSize = 1 << 20;

std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(VNL_FIXTURES_DIR) + "/de_gelbeseiten/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fixture's listings repeated until the page reaches kPageSize; every copy gets identifiers
// of its own. Empty text when the fixture is missing or has no listings.
std::string bigPage() {
  std::string fixture = readFixture("result_page.html");
  size_t begin = fixture.find("<article ");
  size_t last = fixture.rfind("</article>");
  if (begin == std::string::npos || last == std::string::npos) return {};
  size_t end = last + std::string_view("</article>\n").size();
  const std::string block = fixture.substr(begin, end - begin);
  const std::string idPrefix = "9d3b1a70-";

  std::string page = fixture.substr(0, begin);
  for (int copy = 0; page.size() < kPageSize; ++copy) {
    std::string b = block;
    std::string fresh = "c" + std::to_string(copy) + "-";
    for (size_t at = b.find(idPrefix); at != std::string::npos; at = b.find(idPrefix, at + fresh.size())) {
      b.replace(at, idPrefix.size(), fresh);
    }
    page += b;
  }
  page += fixture.substr(end);
  return page;
}

void BM_ParseResultPage(benchmark::State& state) {
  static const std::string page = bigPage();
  const size_t listings = vnl::parseGelbeSeitenList(page, "https://www.gelbeseiten.test").size();
  if (listings == 0) {
    state.SkipWithError("the page holds no listings");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(vnl::parseGelbeSeitenList(page, "https://www.gelbeseiten.test"));
  vnl::bench::reportThroughput(state, page.size(), listings);
  state.counters["page_listings"] = static_cast<double>(listings);
}
BENCHMARK(BM_ParseResultPage)->Unit(benchmark::kMillisecond);

}  // namespace
