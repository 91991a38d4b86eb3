// A small, strict reader for the comma-separated tables the maker publishes (the promotions sheet,
// the user counter, the version document's CSV form). These documents come from outside and are
// read once per start: the reader is linear in its input and refuses what it does not understand
// rather than guessing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vnl {

using CSVRecord = std::vector<std::string>;

// Parses a comma-separated document:
//   - a leading UTF-8 byte-order mark is skipped;
//   - records end at "\n" or "\r\n"; empty lines are skipped;
//   - a field enclosed in double quotes may hold commas, line ends and doubled quotes ("" for ");
//     a quote inside an unquoted field, anything but a comma or a line end after a closing quote,
//     or a quote that never closes is an error;
//   - every record must have as many fields as the first one, otherwise the whole document is an
//     error.
// Fields are returned as written (no trimming). A table whose fields would take more than three
// times its text plus 8 MiB (a text of empty fields) is an error too.
Result<std::vector<CSVRecord>> parseCSV(std::string_view text);

}  // namespace vnl
