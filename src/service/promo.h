// Partner promotions: a table the maker publishes as CSV, loaded once per start, and for each page
// language the promotion of each type that applies to it. A built-in donation link is the default
// "donate" item.
#pragma once

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "service/csv_table.h"

namespace vnl {

struct PromoItem {
  std::string type;  // lower case: "partner", "donate", ...
  std::string lang;  // lower case; "*" or empty for every language
  std::string text;  // at most kPromoTextLimit bytes; may be empty for "donate"
  std::string url;   // begins with "https://"

  bool operator==(const PromoItem&) const = default;
};

inline constexpr size_t kPromoTextLimit = 300;

// The usable rows of a table whose first record names the columns ("type", "lang", "text", "url";
// trimmed and lower-cased, any order, others ignored, the later of two equal names counts). A row
// is kept when it has a text or is of type "donate", its address begins with "https://" and its
// text has at most kPromoTextLimit bytes. Values are trimmed; type and lang lower-cased.
std::vector<PromoItem> promoRows(const std::vector<CSVRecord>& table);

// A donation page address is used only when it begins with "https://".
bool donateURLUsable(const std::string& donateURL);

// The process-wide list of promotions, under its own lock.
class Promotions {
 public:
  // promoURL empty: loadPromo() does nothing. donateURL: the built-in donation link.
  Promotions(std::string promoURL, std::string donateURL)
      : promoURL_(std::move(promoURL)), donateURL_(std::move(donateURL)) {}

  // Downloads the table once and replaces the list with its usable rows. A failed download, an
  // unreadable table or one with only a header keep the current list.
  void loadPromo();
  // Replaces the list (what loadPromo does once the table is read).
  void setRows(std::vector<PromoItem> rows);

  // Type -> item for the language code lang: the built-in donation link first, then every row
  // for all languages, then every row for exactly lang, each in table order, each replacing what
  // its type held.
  std::map<std::string, PromoItem> promoFor(const std::string& lang) const;

 private:
  const std::string promoURL_;
  const std::string donateURL_;

  mutable std::mutex mu_;  // guards rows_
  std::vector<PromoItem> rows_;
};

// The "/api/promo" reply: an object type -> {"Type", "Lang", "Text", "URL"}.
nlohmann::ordered_json promoJSON(const std::map<std::string, PromoItem>& items);

}  // namespace vnl
