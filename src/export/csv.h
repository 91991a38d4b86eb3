// The CSV export: UTF-8 with a byte-order mark, ";" between fields, a line feed after every
// record, headers in the page's language.
#pragma once

#include <string_view>

#include "core/error.h"
#include "core/texts.h"
#include "export/rows.h"
#include "export/writer.h"

namespace vnl {

// Writes the byte-order mark, the header record (texts "col_<key>" of lang, English when the
// language lacks one) and one record per listing in the given order. When lang is anything but
// exactly "en" (empty included), the first "." of rating, latitude and longitude becomes ",".
// A failed write skips every later one; the first error is the result.
Status writeCSV(ExportSink& out, ExportRows rows, const Texts& texts, std::string_view lang);

// Appends one field as the file writes it: bare, or in double quotes (inner quotes doubled) when
// it holds ";", '"', CR or LF, starts with white space (any Unicode space), or is exactly "\.".
void appendCSVField(std::string& out, std::string_view field);

}  // namespace vnl
