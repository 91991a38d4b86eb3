// The export table: 19 text columns per listing, shared by the CSV and the workbook so both carry
// the same columns and the same value texts.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "core/business.h"

namespace vnl {

inline constexpr size_t kExportColumns = 19;
using ExportRow = std::array<std::string, kExportColumns>;

// The column keys in order; a column's header is the interface text "col_" + key.
extern const std::array<const char*, kExportColumns> kExportColumnKeys;

// Columns whose values are numbers: rating, reviews, latitude and longitude (0-based 12 to 15).
inline constexpr size_t kRatingColumn = 12, kReviewsColumn = 13, kLatColumn = 14, kLonColumn = 15;

// The listings of one export, in store order. The caller keeps them alive while it runs.
using ExportRows = std::span<const Business* const>;

// The 19 column texts of one listing: the source's display name from the catalogue (the stored
// id when no catalogue source has it); rating, latitude and longitude as decimal numbers and the
// review count as an integer, each empty when 0 (reviews: 0 or less); everything else unchanged.
ExportRow rowOf(const Business& b);

// The same 19 columns as views into b and into the view's own number texts, for writers that
// copy each value once into their output. Valid while b lives; neither copied nor moved, since
// the views point into the object itself.
class RowView {
 public:
  explicit RowView(const Business& b);
  RowView(const RowView&) = delete;
  RowView& operator=(const RowView&) = delete;

  std::string_view operator[](size_t column) const { return cells_[column]; }
  static constexpr size_t size() { return kExportColumns; }

 private:
  std::string rating_, reviews_, lat_, lon_;
  std::array<std::string_view, kExportColumns> cells_;
};

// v in plain positional notation with "." as decimal point and the fewest digits that read back
// as exactly v: 4.5 -> "4.5", 3 -> "3", 1e-7 -> "0.0000001", never an exponent. A value that is
// not finite gives empty text (no reader could take it back as a number).
std::string decimalText(double v);

}  // namespace vnl
