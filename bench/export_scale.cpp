// A workbook export at scale, written into a file as the export route writes it into the reply:
// N realistic listings of several countries held as the store holds them, with the time and the
// memory the export itself took. Prints one line of JSON; bench/check_export_limits.py then reads
// the file's parts against Excel's limits.
//   export_scale N FILE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "core/stored_listing.h"
#include "core/texts.h"
#include "export/xlsx.h"
#include "support/proc_status.h"
#include "support/results_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double cpuMs() { return static_cast<double>(std::clock()) * 1000.0 / CLOCKS_PER_SEC; }

double statusMiB(const std::string& field) { return vnl::bench::statusMiB("self", field); }

class FileSink : public vnl::ExportSink {
 public:
  explicit FileSink(const char* path) : out_(path, std::ios::binary) {}
  bool write(std::string_view data) override {
    out_.write(data.data(), static_cast<std::streamsize>(data.size()));
    bytes += data.size();
    return static_cast<bool>(out_);
  }
  bool ok() {
    out_.flush();
    return static_cast<bool>(out_);
  }
  uint64_t bytes = 0;

 private:
  std::ofstream out_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: export_scale N FILE\n");
    return 2;
  }
  const uint64_t n = std::strtoull(argv[1], nullptr, 10);
  static const vnl::Texts texts = *vnl::Texts::parse(
      R"({"en":{"sheet_all":"All countries","sheet_name":"Results","c_DE":"Germany","c_AT":"Austria",
          "c_FR":"France","c_NO":"Norway","c_SE":"Sweden","c_GR":"Greece","c_LV":"Latvia",
          "c_LT":"Lithuania","c_NL":"Netherlands"}})");

  std::vector<vnl::ListingRef> listings;
  listings.reserve(n);
  for (uint64_t i = 0; i < n; ++i)
    listings.push_back(vnl::StoredListing::make(vnl::bench::realisticListing(i)));
  const double heldMiB = statusMiB("VmRSS");
  // The peak only ever rises: start it again here, so it measures the export alone.
  std::ofstream("/proc/self/clear_refs") << "5";
  const double hwmBefore = statusMiB("VmHWM");

  FileSink sink(argv[2]);
  const auto t0 = Clock::now();
  const double cpu0 = cpuMs();
  const vnl::Status status = vnl::writeXLSX(sink, listings, texts, "en", 0);
  const double cpu = cpuMs() - cpu0;
  const double wall = msSince(t0);
  if (status.has_value() || !sink.ok()) {
    std::fprintf(stderr, "export_scale: the workbook was not written: %s\n",
                 status.has_value() ? status->message().c_str() : "write error");
    return 1;
  }
  const double hwm = statusMiB("VmHWM");
  std::printf(
      "{\"listings\":%llu,\"file_MB\":%.1f,\"write_ms\":%.0f,\"cpu_ms\":%.0f,\"listings_held_MiB\":%.1f,"
      "\"peak_before_MiB\":%.1f,\"peak_during_MiB\":%.1f,\"export_growth_MiB\":%.1f}\n",
      static_cast<unsigned long long>(n), static_cast<double>(sink.bytes) / 1e6, wall, cpu, heldMiB,
      hwmBefore, hwm, hwm - hwmBefore);
  return 0;
}
