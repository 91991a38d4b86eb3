// The export table: 19 text columns per listing, shared by the CSV and the workbook so both carry
// the same columns and the same value texts.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/business.h"
#include "core/stored_listing.h"

namespace vnl {

inline constexpr size_t kExportColumns = 19;
using ExportRow = std::array<std::string, kExportColumns>;

// The column keys in order; a column's header is the interface text "col_" + key.
extern const std::array<const char*, kExportColumns> kExportColumnKeys;

// Columns whose values are numbers: rating, reviews, latitude and longitude (0-based 12 to 15).
inline constexpr size_t kRatingColumn = 12, kReviewsColumn = 13, kLatColumn = 14, kLonColumn = 15;

// The listings of one export, in store order, each read as a view when its row is written: Business
// records, or the store's own listings. The caller keeps them alive while the export runs.
class ExportRows {
 public:
  ExportRows(std::span<const Business* const> rows) : businesses_(rows) {}     // NOLINT: any list of rows
  ExportRows(const std::vector<const Business*>& rows) : businesses_(rows) {}  // NOLINT
  ExportRows(std::span<const ListingRef> rows) : stored_(rows) {}              // NOLINT
  ExportRows(const std::vector<ListingRef>& rows) : stored_(rows) {}           // NOLINT

  size_t size() const { return picked_ ? pick_.size() : businesses_.size() + stored_.size(); }
  BusinessView operator[](size_t i) const {
    if (picked_) i = pick_[i];
    return businesses_.empty() ? stored_[i]->view() : BusinessView(*businesses_[i]);
  }
  // The rows at the given positions of this list (positions of the whole list), in that order.
  ExportRows pick(std::span<const uint32_t> positions) const {
    ExportRows out = *this;
    out.pick_ = positions;
    out.picked_ = true;
    return out;
  }

 private:
  std::span<const Business* const> businesses_;
  std::span<const ListingRef> stored_;
  std::span<const uint32_t> pick_;
  bool picked_ = false;
};

// The 19 column texts of one listing: the source's display name from the catalogue (the stored
// id when no catalogue source has it); rating, latitude and longitude as decimal numbers and the
// review count as an integer, each empty when 0 (reviews: 0 or less); everything else unchanged.
ExportRow rowOf(const BusinessView& b);

// The same 19 columns as views into what b views and into the view's own number texts, for
// writers that copy each value once into their output. Valid while that lives; neither copied nor
// moved, since the views point into the object itself.
class RowView {
 public:
  explicit RowView(const BusinessView& b);
  RowView(const RowView&) = delete;
  RowView& operator=(const RowView&) = delete;

  std::string_view operator[](size_t column) const { return cells_[column]; }
  static constexpr size_t size() { return kExportColumns; }

 private:
  std::string rating_, reviews_, lat_, lon_;
  std::array<std::string_view, kExportColumns> cells_;
};

// The result filter of the page applied to the export, so that the file holds the rows the page
// shows. A listing matches when filterFold of its name, category, street, postcode, city, phone,
// e-mail, web site and keyword, joined by single spaces, contains filterFold(query). A query that
// folds to nothing matches every listing. Linear in the listing's text and the query.
class RowFilter {
 public:
  explicit RowFilter(std::string_view query);

  bool matchesAll() const { return needle_.empty(); }
  bool matches(const BusinessView& b) const;

 private:
  std::string needle_;
  // For each prefix of needle_, the length of its longest proper border (Knuth-Morris-Pratt): the
  // search never steps back in the text, whatever the two hold.
  std::vector<size_t> border_;
};

// v in plain positional notation with "." as decimal point and the fewest digits that read back
// as exactly v: 4.5 -> "4.5", 3 -> "3", 1e-7 -> "0.0000001", never an exponent. A value that is
// not finite gives empty text (no reader could take it back as a number).
std::string decimalText(double v);

}  // namespace vnl
