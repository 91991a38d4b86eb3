// The public user counter: how many users there are per country, from a table the maker publishes,
// refreshed by a background loop and served to the page.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "service/csv_table.h"

namespace vnl {

struct CountryCount {
  std::string country;  // two upper-case letters
  int64_t users = 0;

  bool operator==(const CountryCount&) const = default;
};

// The rows of a counter table, largest count first. A record counts when it has at least two
// fields, its first field (trimmed, upper-cased) is two bytes long and its second field, with every
// character but 0-9 removed, is a decimal number that fits; a first record with a count of 0 is
// taken for a header and dropped.
std::vector<CountryCount> counterRows(const std::vector<CSVRecord>& table);

// The process-wide counter list, under its own lock.
class UserCounter {
 public:
  // url empty: loadCounter() does nothing and the list stays empty.
  explicit UserCounter(std::string url) : url_(std::move(url)) {}

  // Downloads the table and replaces the list. A failed download, an answer other than 200 or an
  // empty table keep it.
  void loadCounter();
  void setRows(std::vector<CountryCount> rows);
  std::vector<CountryCount> counterSnapshot() const;

 private:
  const std::string url_;

  mutable std::mutex mu_;  // guards rows_
  std::vector<CountryCount> rows_;
};

// The "/api/counter" reply: an array of {"country", "users"}, or null for no rows.
nlohmann::ordered_json counterJSON(const std::vector<CountryCount>& rows);

}  // namespace vnl
