#include "service/counter.h"

#include <algorithm>
#include <charconv>

#include "core/ascii.h"
#include "core/text.h"
#include "service/maker_http.h"

namespace vnl {

std::vector<CountryCount> counterRows(const std::vector<CSVRecord>& table) {
  std::vector<CountryCount> rows;
  for (size_t r = 0; r < table.size(); ++r) {
    const CSVRecord& record = table[r];
    if (record.size() < 2) continue;
    std::string country = asciiUpper(trimSpace(record[0]));
    std::string digits;
    for (char c : record[1]) {
      if (isAsciiDigit(c)) digits += c;
    }
    int64_t users = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), users);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) continue;
    if (country.size() != 2 || (r == 0 && users == 0)) continue;
    rows.push_back({std::move(country), users});
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const CountryCount& a, const CountryCount& b) { return a.users > b.users; });
  return rows;
}

void UserCounter::loadCounter() {
  if (url_.empty()) return;
  // Only a 200 answer is the maker's table: a proxy's or server's error page can read as a table
  // without rows, which would empty the counter until the next load.
  auto reply = makerGet(url_);
  if (!reply.ok() || reply->status != 200) return;
  auto table = parseCSV(reply->body);
  if (!table.ok() || table->empty()) return;
  setRows(counterRows(*table));
}

void UserCounter::setRows(std::vector<CountryCount> rows) {
  std::lock_guard lock(mu_);
  rows_ = std::move(rows);
}

std::vector<CountryCount> UserCounter::counterSnapshot() const {
  std::lock_guard lock(mu_);
  return rows_;
}

nlohmann::ordered_json counterJSON(const std::vector<CountryCount>& rows) {
  if (rows.empty()) return nullptr;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& r : rows) list.push_back({{"country", r.country}, {"users", r.users}});
  return list;
}

}  // namespace vnl
