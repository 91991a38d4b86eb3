// The exports at scale: 100,000 listings from five countries written as CSV and as a workbook into
// a sink that only counts, with the output rate and how much the resident memory grew while the
// file was written, next to the size of the same listings as results-file JSON. Python's csv
// module and openpyxl's write-only mode writing the same rows: bench/export_reference.py.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/business.h"
#include "core/stored_listing.h"
#include "core/texts.h"
#include "export/csv.h"
#include "export/xlsx.h"

namespace vnl {
namespace {

constexpr int kListings = 100'000;

// Listing i, the same as bench/export_reference.py makes.
Business sample(int i) {
  static const char* countries[] = {"DE", "AT", "FR", "CH", "NL"};
  Business b;
  b.key = "bench:" + std::to_string(i);
  b.source = "de_gelbeseiten";
  b.country = countries[i % 5];
  b.name = "Zahnarztpraxis Dr. Müller & Partner " + std::to_string(i);
  b.category = "Zahnarzt";
  b.street = "Hauptstraße " + std::to_string(i % 200);
  b.zip = std::to_string(10000 + i % 90000);
  b.city = "Berlin";
  b.phone = "+49 30 " + std::to_string(1000000 + i);
  b.email = "praxis" + std::to_string(i) + "@example.de";
  b.website = "https://www.praxis-" + std::to_string(i) + ".de";
  b.rating = 4.5;
  b.reviews = i % 100;
  b.lat = 52.52 + i * 1e-6;
  b.lon = 13.405;
  b.url = "https://www.example.de/gsbiz/" + std::to_string(i);
  b.keyword = "Zahnarzt";
  b.location = "Berlin";
  return b;
}

const std::vector<Business>& listings() {
  static const std::vector<Business> all = [] {
    std::vector<Business> out;
    out.reserve(kListings);
    for (int i = 0; i < kListings; ++i) out.push_back(sample(i));
    return out;
  }();
  return all;
}

const Texts& texts() {
  static const Texts t = *Texts::parse(R"({"en":{"c_DE":"Germany","c_AT":"Austria","c_FR":"France",
    "c_CH":"Switzerland","c_NL":"Netherlands","sheet_all":"All countries"}})");
  return t;
}

class CountingSink : public ExportSink {
 public:
  bool write(std::string_view data) override {
    bytes += data.size();
    return true;
  }
  uint64_t bytes = 0;
};

// Resident memory now, from /proc (Linux).
double residentMB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * 4096 / 1e6;
}

// Peak resident memory of the process so far (VmHWM).
double peakMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1e3;
  }
  return 0;
}

// The peak is only ever raised: reset it so this run's growth is measured from here.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The same listings as the result store holds them, which is what the export route reads.
const std::vector<ListingRef>& storedListings() {
  static const std::vector<ListingRef> all = [] {
    std::vector<ListingRef> out;
    for (const auto& b : listings()) out.push_back(StoredListing::make(b));
    return out;
  }();
  return all;
}

template <typename Write>
void runExport(benchmark::State& state, Write write, bool stored = false) {
  const auto& all = listings();
  std::vector<const Business*> pointers;
  for (const auto& b : all) pointers.push_back(&b);
  const ExportRows rows = stored ? ExportRows(storedListings()) : ExportRows(pointers);
  size_t jsonBytes = 0;
  for (const auto& b : all) jsonBytes += businessJSON(b).size() + 2;
  uint64_t out = 0;
  double growth = 0;
  for (auto _ : state) {
    resetPeak();
    const double before = residentMB();
    CountingSink sink;
    write(sink, rows);
    out = sink.bytes;
    growth = std::max(growth, peakMB() - before);
  }
  state.counters["output_MB"] = static_cast<double>(out) / 1e6;
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(out) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
  state.counters["rss_growth_MB"] = growth;
  state.counters["results_file_MB"] = static_cast<double>(jsonBytes) / 1e6;
}

void BM_ExportCSV100k(benchmark::State& state) {
  runExport(state, [](ExportSink& sink, ExportRows rows) { (void)writeCSV(sink, rows, texts(), "de"); });
}
BENCHMARK(BM_ExportCSV100k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportCSV100kStored(benchmark::State& state) {
  storedListings();  // made before the first timed run
  runExport(
      state, [](ExportSink& sink, ExportRows rows) { (void)writeCSV(sink, rows, texts(), "de"); }, true);
}
BENCHMARK(BM_ExportCSV100kStored)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportXLSX100k(benchmark::State& state) {
  runExport(state, [](ExportSink& sink, ExportRows rows) { (void)writeXLSX(sink, rows, texts(), "en", 0); });
}
BENCHMARK(BM_ExportXLSX100k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportXLSX100kStored(benchmark::State& state) {
  storedListings();
  runExport(
      state, [](ExportSink& sink, ExportRows rows) { (void)writeXLSX(sink, rows, texts(), "en", 0); }, true);
}
BENCHMARK(BM_ExportXLSX100kStored)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vnl
