#include "export/csv.h"

#include <string>

#include "core/text.h"

namespace vnl {
namespace {

bool needsQuotes(std::string_view field) {
  if (field.empty()) return false;
  if (field.find_first_of(";\"\r\n") != std::string_view::npos) return true;
  return spaceAt(field, 0) > 0 || field == "\\.";
}

void appendRecord(std::string& line, const ExportRow& row) {
  for (size_t i = 0; i < row.size(); ++i) {
    if (i > 0) line += ';';
    appendCSVField(line, row[i]);
  }
  line += '\n';
}

void decimalComma(std::string& number) {
  if (size_t dot = number.find('.'); dot != std::string::npos) number[dot] = ',';
}

}  // namespace

void appendCSVField(std::string& out, std::string_view field) {
  if (!needsQuotes(field)) {
    out.append(field);
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

Status writeCSV(ExportSink& sink, ExportRows rows, const Texts& texts, std::string_view lang) {
  BufferedWriter out(sink);
  out.write("\xEF\xBB\xBF");
  ExportRow header;
  for (size_t i = 0; i < kExportColumns; ++i) {
    header[i] = texts.textFor(lang, std::string("col_") + kExportColumnKeys[i]);
  }
  std::string line;
  appendRecord(line, header);
  out.write(line);
  const bool comma = lang != "en";
  for (const Business* b : rows) {
    if (out.failed()) break;  // nobody reads the rest
    ExportRow row = rowOf(*b);
    if (comma) {
      for (size_t c : {kRatingColumn, kLatColumn, kLonColumn}) decimalComma(row[c]);
    }
    line.clear();
    appendRecord(line, row);
    out.write(line);
  }
  return out.flush();
}

}  // namespace vnl
