#include "service/promo.h"

#include "core/ascii.h"
#include "core/text.h"
#include "service/maker_http.h"

namespace vnl {

std::vector<PromoItem> promoRows(const std::vector<CSVRecord>& table) {
  std::vector<PromoItem> rows;
  if (table.empty()) return rows;
  std::map<std::string, size_t> column;
  for (size_t i = 0; i < table[0].size(); ++i) column[asciiLower(trimSpace(table[0][i]))] = i;
  for (size_t r = 1; r < table.size(); ++r) {
    const CSVRecord& record = table[r];
    auto value = [&](const char* name) -> std::string {
      auto it = column.find(name);
      if (it == column.end() || it->second >= record.size()) return {};
      return std::string(trimSpace(record[it->second]));
    };
    PromoItem item{asciiLower(value("type")), asciiLower(value("lang")), value("text"), value("url")};
    if ((item.text.empty() && item.type != "donate") || !item.url.starts_with("https://") ||
        item.text.size() > kPromoTextLimit) {
      continue;
    }
    rows.push_back(std::move(item));
  }
  return rows;
}

bool donateURLUsable(const std::string& donateURL) {
  return donateURL.size() > 7 && donateURL.starts_with("https://");
}

void Promotions::loadPromo() {
  if (promoURL_.empty()) return;
  auto table = fetchCSV(promoURL_);
  if (!table.ok() || table->size() < 2) return;
  setRows(promoRows(*table));
}

void Promotions::setRows(std::vector<PromoItem> rows) {
  std::lock_guard lock(mu_);
  rows_ = std::move(rows);
}

std::map<std::string, PromoItem> Promotions::promoFor(const std::string& lang) const {
  std::map<std::string, PromoItem> out;
  if (donateURLUsable(donateURL_)) out["donate"] = PromoItem{"donate", "*", "", donateURL_};
  std::lock_guard lock(mu_);
  for (const auto& row : rows_) {
    if (row.lang == "*" || row.lang.empty()) out[row.type] = row;
  }
  for (const auto& row : rows_) {
    if (row.lang == lang) out[row.type] = row;
  }
  return out;
}

nlohmann::ordered_json promoJSON(const std::map<std::string, PromoItem>& items) {
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  for (const auto& [type, item] : items) {
    v[type] = {{"Type", item.type}, {"Lang", item.lang}, {"Text", item.text}, {"URL", item.url}};
  }
  return v;
}

}  // namespace vnl
