// The workbook export: an Office Open XML spreadsheet written without a spreadsheet library. One
// sheet per country sorted by name in the export language's order, with a combined sheet in front
// when there are several; each sheet has the 19 export columns, a bold yellow header row frozen at the top and an auto-filter.
// Sheets are generated row by row straight into the archive, so memory stays near the snapshot's.
// The workbook keeps within Excel's limits: a longer text is cut to what a cell holds, and a sheet
// with more rows than Excel reads goes on over following sheets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/texts.h"
#include "export/rows.h"
#include "export/writer.h"
#include "export/zip.h"

namespace vnl {

// Excel's limits: rows in one worksheet, the header row included, and UTF-16 code units in one
// cell. Excel offers to repair a workbook with a longer cell and reads no row past the last.
inline constexpr size_t kExcelMaxRows = 1'048'576;
inline constexpr size_t kExcelMaxCellUnits = 32'767;

struct XlsxOptions {
  // Rows a sheet may hold, its header row included; anything below 2 counts as 2. A sheet with
  // more listings goes on over following sheets named like it with " (2)", " (3)"... (see
  // sheetName), each with its own header row, frozen pane and filter. Tests lower it.
  size_t maxRows = kExcelMaxRows;
};

// Writes the whole archive. The first error of starting an entry or closing the archive is the
// result; an archive whose sink failed is abandoned early. now is the creation time (Unix seconds)
// recorded in the document properties.
Status writeXLSX(ExportSink& out, ExportRows rows, const Texts& texts, std::string_view lang, int64_t now,
                 const XlsxOptions& options = {});

// Writes the worksheet part of one sheet into the open entry of zip, all of rows on it (the caller
// keeps them within the row limit). A text cell holds the escaped text (see xmlEsc) cut after
// kExcelMaxCellUnits UTF-16 code units of what it keeps, never inside a surrogate pair.
void writeSheetXML(ZipWriter& zip, ExportRows rows, const Texts& texts, std::string_view lang);

// A valid sheet name, unique in the workbook: apostrophes and spaces trimmed at both ends,
// : \ / ? * [ ] replaced by "-", "Sheet" when nothing is left, at most 31 characters, and " (n)"
// appended (the base shortened to stay within 31) while its lower-cased form is in used. The
// lower-cased result joins used.
std::string sheetName(std::string_view name, std::set<std::string>& used);

// Text made safe for XML content and attribute values: < > & and " escaped; control characters
// below U+0020 other than tab, line feed and carriage return dropped, as are U+FFFE and U+FFFF,
// which XML forbids too; invalid UTF-8 becomes U+FFFD.
std::string xmlEsc(std::string_view text);

}  // namespace vnl
