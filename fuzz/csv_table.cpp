// The CSV reader of the maker's tables, and the promotion and counter rows read from them. A table
// that reads comes back equal when written again with every field quoted; the rows taken from it
// keep their stated limits, and their replies serialise.
#include "service/csv_table.h"

#include <string>

#include "core/json_write.h"
#include "fuzz_support.h"
#include "service/counter.h"
#include "service/promo.h"

namespace {

std::string quotedTable(const std::vector<vnl::CSVRecord>& table) {
  std::string out;
  for (const auto& record : table) {
    for (size_t i = 0; i < record.size(); ++i) {
      if (i > 0) out += ',';
      out += '"';
      for (char c : record[i]) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    }
    out += '\n';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every reading keeps its memory in proportion to its input, whatever the input's shape.
  vnl::fuzz::checkMemory(
      size,
      [&] {
        using namespace vnl;
        auto table = parseCSV(fuzz::text(data, size));
        if (!table.ok()) return;
        for (const auto& record : *table) {
          fuzz::check(record.size() == table->front().size(), "records of different lengths were accepted");
        }
        auto again = parseCSV(quotedTable(*table));
        fuzz::check(again.ok(), "the table written with quoted fields does not read");
        fuzz::check(*again == *table, "the table changed when written with quoted fields");

        Promotions promotions("", "https://donate.example/");
        std::vector<PromoItem> rows = promoRows(*table);
        for (const auto& row : rows) {
          fuzz::check(row.url.starts_with("https://"), "a promotion without an https address was kept");
          fuzz::check(row.text.size() <= kPromoTextLimit, "a promotion text over the limit was kept");
        }
        promotions.setRows(std::move(rows));
        for (const char* lang : {"en", "de", "*", ""}) (void)writeJSON(promoJSON(promotions.promoFor(lang)));

        std::vector<CountryCount> counts = counterRows(*table);
        for (size_t i = 0; i < counts.size(); ++i) {
          fuzz::check(counts[i].country.size() == 2, "a counter row without a two-letter country");
          fuzz::check(i == 0 || counts[i - 1].users >= counts[i].users, "counter rows out of order");
        }
        (void)writeJSON(counterJSON(counts));
      },
      "csv_table");
  return 0;
}
