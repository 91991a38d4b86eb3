#include "export/csv.h"

#include <string>

#include "core/text.h"

namespace vnl {
namespace {

// One pass over the field instead of one search per special character.
bool hasSpecial(std::string_view field, char separator) {
  for (char c : field) {
    if (c == separator || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

bool needsQuotes(std::string_view field, char separator) {
  if (field.empty()) return false;
  return hasSpecial(field, separator) || spaceAt(field, 0) > 0 || field == "\\.";
}

template <typename Row>
void appendRecord(std::string& line, const Row& row, char separator, bool decimalComma) {
  for (size_t i = 0; i < row.size(); ++i) {
    if (i > 0) line += separator;
    std::string_view field = row[i];
    const size_t dot = field.find('.');
    if (decimalComma && (i == kRatingColumn || i == kLatColumn || i == kLonColumn) &&
        dot != std::string_view::npos) {
      // A number with ";" between fields: no character of it needs quotes.
      line.append(field.substr(0, dot));
      line += ',';
      line.append(field.substr(dot + 1));
    } else {
      appendCSVField(line, field, separator);
    }
  }
  line += '\n';
}

}  // namespace

void appendCSVField(std::string& out, std::string_view field, char separator) {
  if (!needsQuotes(field, separator)) {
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

Status writeCSV(ExportSink& sink, ExportRows rows, const Texts& texts, std::string_view lang,
                CsvSeparator separator) {
  BufferedWriter out(sink);
  out.write("\xEF\xBB\xBF");
  ExportRow header;
  for (size_t i = 0; i < kExportColumns; ++i) {
    header[i] = texts.textFor(lang, std::string("col_") + kExportColumnKeys[i]);
  }
  const bool comma = separator == CsvSeparator::comma;
  const char sep = comma ? ',' : ';';
  std::string line;
  appendRecord(line, header, sep, false);
  out.write(line);
  // With "," between fields a decimal comma would split the number in two.
  const bool decimalComma = !comma && lang != "en";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (out.failed()) break;  // nobody reads the rest
    line.clear();
    appendRecord(line, RowView(rows[i]), sep, decimalComma);
    out.write(line);
  }
  return out.flush();
}

}  // namespace vnl
