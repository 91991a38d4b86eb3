// The CSV export: UTF-8 with a byte-order mark, ";" (or ",") between fields, a line feed after
// every record, headers in the page's language.
#pragma once

#include <string_view>

#include "core/error.h"
#include "core/texts.h"
#include "export/rows.h"
#include "export/writer.h"

namespace vnl {

// The two kinds of CSV file. semicolon: ";" between fields, and the first "." of rating, latitude
// and longitude turned into "," for every language but exactly "en" (empty included), as
// spreadsheets of most European languages read it. comma: "," between fields and "." as decimal
// point in every language, for programs that read only the comma form.
enum class CsvSeparator { semicolon, comma };

// Writes the byte-order mark, the header record (texts "col_<key>" of lang, English when the
// language lacks one) and one record per listing in the given order, fields separated and numbers
// written as separator says. A failed write skips every later one; the first error is the result.
Status writeCSV(ExportSink& out, ExportRows rows, const Texts& texts, std::string_view lang,
                CsvSeparator separator = CsvSeparator::semicolon);

// Appends one field as the file writes it: bare, or in double quotes (inner quotes doubled) when
// it holds the separator, '"', CR or LF, starts with white space (any Unicode space), or is
// exactly "\.".
void appendCSVField(std::string& out, std::string_view field, char separator = ';');

}  // namespace vnl
