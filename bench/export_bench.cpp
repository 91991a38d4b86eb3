// The exports at scale: 100,000 listings from five countries written as CSV and as a workbook into
// a sink that only counts, with the output rate and how much the resident memory grew while the
// file was written, next to the size of the same listings as results-file JSON. Python's csv
// module and openpyxl's write-only mode writing the same rows: bench/export_reference.py.
//
// Beside the writers alone, the same files as the browser gets them: the export route of a real
// server on 127.0.0.1, its store loaded with the same listings, read whole by libcurl.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/export_route.h"
#include "app/server.h"
#include "core/business.h"
#include "core/stored_listing.h"
#include "core/texts.h"
#include "export/csv.h"
#include "export/rows.h"
#include "export/xlsx.h"
#include "jobs/manager.h"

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

// The export route on a real server: a store in a temporary data folder holding the listings
// above (its results file written from them), and the route on a server with the program's
// connection settings.
class RouteServer {
 public:
  RouteServer()
      : dir_(std::filesystem::temp_directory_path() / ("vnl_export_bench_" + std::to_string(getpid()))) {
    std::filesystem::create_directories(dir_);
    {
      std::string json = "[";
      for (const auto& b : listings()) {
        if (json.size() > 1) json += ',';
        appendBusinessJSON(json, b);
      }
      json += ']';
      std::ofstream(dir_ / "resultats.json", std::ios::binary) << json;
    }
    ManagerOptions options;
    options.autosavePeriod = std::chrono::hours(24);
    manager_ = std::make_unique<Manager>(dir_, options);
    setupConnections(server_);
    server_.Get("/api/export", [this](const httplib::Request& req, httplib::Response& res) {
      replyExport(req, res, *manager_, texts());
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~RouteServer() {
    server_.stop();
    thread_.join();
    manager_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  RouteServer(const RouteServer&) = delete;
  RouteServer& operator=(const RouteServer&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  size_t stored() const { return manager_->snapshotShared().size(); }
  const Manager& manager() const { return *manager_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<Manager> manager_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

RouteServer& routeServer() {
  static RouteServer server;
  return server;
}

size_t countReceived(char*, size_t size, size_t n, void* total) {
  *static_cast<uint64_t*>(total) += size * n;
  return size * n;
}

// Downloads path whole with libcurl on one connection kept open from run to run, as a browser
// keeps its connection to the page. encoding: the Accept-Encoding to send, nullptr for none.
void runRoute(benchmark::State& state, const std::string& path, const char* encoding = nullptr) {
  RouteServer& server = routeServer();
  if (server.stored() != static_cast<size_t>(kListings)) {
    state.SkipWithError("the store did not load the listings");
    return;
  }
  CURL* curl = curl_easy_init();
  uint64_t received = 0;
  const std::string url = server.url(path);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, countReceived);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  curl_slist* headers = nullptr;
  if (encoding != nullptr) {
    headers = curl_slist_append(nullptr, (std::string("Accept-Encoding: ") + encoding).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  }
  for (auto _ : state) {
    received = 0;
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK || status != 200) {
      state.SkipWithError(curl_easy_strerror(rc));
      break;
    }
  }
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  state.counters["received_MB"] = static_cast<double>(received) / 1e6;
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(received) * state.iterations() / 1e6,
                                              benchmark::Counter::kIsRate);
}

// The anchors of the downloads: each writer alone into a counting sink, on the snapshot of the
// server's own store (the very listings the route writes, where they lie in memory).
void runStoreExport(benchmark::State& state, void (*write)(ExportSink&, ExportRows)) {
  const std::vector<ResultPtr> held = routeServer().manager().snapshotShared();
  uint64_t out = 0;
  for (auto _ : state) {
    CountingSink sink;
    write(sink, held);
    out = sink.bytes;
  }
  state.counters["output_MB"] = static_cast<double>(out) / 1e6;
}

void BM_WriterCSV100kStore(benchmark::State& state) {
  runStoreExport(state, [](ExportSink& sink, ExportRows rows) { (void)writeCSV(sink, rows, texts(), "de"); });
}
BENCHMARK(BM_WriterCSV100kStore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_WriterXLSX100kStore(benchmark::State& state) {
  runStoreExport(state,
                 [](ExportSink& sink, ExportRows rows) { (void)writeXLSX(sink, rows, texts(), "en", 0); });
}
BENCHMARK(BM_WriterXLSX100kStore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The page's filter alone over the same listings, every one of which it keeps.
void BM_FilterMatch100kStore(benchmark::State& state) {
  const std::vector<ResultPtr> held = routeServer().manager().snapshotShared();
  const RowFilter filter("Zahnarzt");
  size_t kept = 0;
  for (auto _ : state) {
    kept = 0;
    for (const auto& r : held) kept += filter.matches(r->view());
  }
  state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_FilterMatch100kStore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Wall time: the download is the server's thread and the client together.
void BM_RouteCSV100k(benchmark::State& state) { runRoute(state, "/api/export?fmt=csv&lang=de"); }
BENCHMARK(BM_RouteCSV100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RouteXLSX100k(benchmark::State& state) { runRoute(state, "/api/export?fmt=xlsx&lang=en"); }
BENCHMARK(BM_RouteXLSX100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Under the page's filter: "zahnarzt" is in every listing's keyword, so every listing's text is
// folded (each has an umlaut, so ICU folds it) and every listing is written.
void BM_RouteCSV100kFiltered(benchmark::State& state) {
  runRoute(state, "/api/export?fmt=csv&lang=de&q=Zahnarzt");
}
BENCHMARK(BM_RouteCSV100kFiltered)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same downloads as a Chromium-family browser asks for them: it accepts compressed replies.
constexpr const char* kBrowserEncodings = "gzip, deflate, br, zstd";

void BM_RouteCSV100kBrowser(benchmark::State& state) {
  runRoute(state, "/api/export?fmt=csv&lang=de", kBrowserEncodings);
}
BENCHMARK(BM_RouteCSV100kBrowser)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_RouteXLSX100kBrowser(benchmark::State& state) {
  runRoute(state, "/api/export?fmt=xlsx&lang=en", kBrowserEncodings);
}
BENCHMARK(BM_RouteXLSX100kBrowser)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace vnl
