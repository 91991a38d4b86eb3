#include "export/rows.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <string_view>
#include <unordered_map>

#include "core/filter_fold.h"
#include "sources/catalogue.h"

namespace vnl {
namespace {

// Catalogue id -> display name; the first source with an id wins. The catalogue is fixed for the
// life of the process, so it is read once.
// Hashes texts and views alike, so rows look names up by view.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using NameMap = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

const NameMap& displayNames() {
  static const auto names = [] {
    NameMap out;
    for (const auto& s : allSourceInfo()) out.emplace(s.id, s.name);
    return out;
  }();
  return names;
}

}  // namespace

const std::array<const char*, kExportColumns> kExportColumnKeys = {
    "country", "source",  "name",   "category", "street", "zip", "city", "district", "region",   "phone",
    "email",   "website", "rating", "reviews",  "lat",    "lon", "url",  "keyword",  "location",
};

std::string decimalText(double v) {
  if (!std::isfinite(v)) return {};
  // The shortest fixed form that round-trips: at most 309 integer digits and 1074 decimals, far
  // less for any real coordinate or rating.
  char buf[1100];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return {};
  std::string out(buf, end);
  return out;
}

RowView::RowView(const BusinessView& b)
    : rating_(b.rating == 0 ? std::string() : decimalText(b.rating)),
      reviews_(b.reviews > 0 ? std::to_string(b.reviews) : std::string()),
      lat_(b.lat == 0 ? std::string() : decimalText(b.lat)),
      lon_(b.lon == 0 ? std::string() : decimalText(b.lon)) {
  const auto& names = displayNames();
  auto name = names.find(b.source);  // heterogeneous: no string made per row
  cells_ = {b.country, name != names.end() ? std::string_view(name->second) : std::string_view(b.source),
            b.name,    b.category,
            b.street,  b.zip,
            b.city,    b.district,
            b.region,  b.phone,
            b.email,   b.website,
            rating_,   reviews_,
            lat_,      lon_,
            b.url,     b.keyword,
            b.location};
}

RowFilter::RowFilter(std::string_view query) : needle_(filterFold(query)) {
  border_.assign(needle_.size(), 0);
  for (size_t i = 1, k = 0; i < needle_.size(); ++i) {
    while (k > 0 && needle_[i] != needle_[k]) k = border_[k - 1];
    if (needle_[i] == needle_[k]) ++k;
    border_[i] = k;
  }
}

bool RowFilter::matches(const BusinessView& b) const {
  if (needle_.empty()) return true;
  const std::string_view parts[] = {b.name,  b.category, b.street,  b.zip,    b.city,
                                    b.phone, b.email,    b.website, b.keyword};
  // An export asks this of every listing: the two texts keep their memory from one to the next.
  thread_local std::string joined, text;
  joined.clear();
  for (size_t i = 0; i < std::size(parts); ++i) {
    if (i > 0) joined += ' ';
    joined.append(parts[i]);
  }
  filterFold(joined, text);
  // Byte by byte: both are UTF-8, so a byte match of the whole needle is a character match.
  for (size_t i = 0, k = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != needle_[k]) k = border_[k - 1];
    if (text[i] == needle_[k] && ++k == needle_.size()) return true;
  }
  return false;
}

ExportRow rowOf(const BusinessView& b) {
  const RowView view(b);
  ExportRow row;
  for (size_t c = 0; c < kExportColumns; ++c) row[c] = std::string(view[c]);
  return row;
}

}  // namespace vnl
