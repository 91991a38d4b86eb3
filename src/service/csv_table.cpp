#include "service/csv_table.h"

namespace vnl {
namespace {

// Estimated bytes a record and a field take in the table (their places counted twice, for the
// spare room of growing vectors), and what the whole table may take: three times its text plus
// 8 MiB. A real table's fields are words and addresses; a text of empty fields would take some
// fifty times its size.
constexpr size_t kRecordBytes = 48;
constexpr size_t kFieldBytes = 64;
size_t tableBudget(size_t textSize) { return 3 * textSize + (size_t{8} << 20); }

size_t fieldBytes(const std::string& field) {
  return kFieldBytes + (field.capacity() > 15 ? field.capacity() + 1 : 0);
}

}  // namespace

Result<std::vector<CSVRecord>> parseCSV(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<CSVRecord> records;
  const size_t budget = tableBudget(text.size());
  size_t used = 0;
  size_t line = 1;
  size_t i = 0;
  const size_t n = text.size();
  auto lineEndAt = [&](size_t at) {
    return at < n && (text[at] == '\n' || (text[at] == '\r' && at + 1 < n && text[at + 1] == '\n'));
  };
  auto skipLineEnd = [&](size_t& at) {
    at += text[at] == '\r' ? 2 : 1;
    ++line;
  };
  auto fail = [&](const std::string& what) {
    return Error::failed("csv: line " + std::to_string(line) + ": " + what);
  };

  while (i < n) {
    if (lineEndAt(i)) {  // an empty line
      skipLineEnd(i);
      continue;
    }
    const size_t recordLine = line;
    CSVRecord record;
    used += kRecordBytes;
    for (;;) {  // one field per turn
      std::string field;
      if (text[i] == '"') {
        ++i;
        for (;;) {
          if (i >= n) return fail("a quoted field does not end");
          if (text[i] == '"') {
            if (i + 1 < n && text[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          if (text[i] == '\n') ++line;
          field += text[i++];
        }
        if (i < n && text[i] != ',' && !lineEndAt(i)) return fail("text after a closing quote");
      } else {
        size_t start = i;
        while (i < n && text[i] != ',' && !lineEndAt(i)) {
          if (text[i] == '"') return fail("a quote inside an unquoted field");
          ++i;
        }
        field.assign(text.substr(start, i - start));
      }
      used += fieldBytes(field);
      if (used > budget) return fail("more fields than a table of its size may hold");
      record.push_back(std::move(field));
      if (i < n && text[i] == ',') {
        ++i;
        if (i >= n) {  // a comma at the very end leaves one empty field
          record.emplace_back();
          break;
        }
        if (!lineEndAt(i)) continue;
        record.emplace_back();  // a comma before the line end: a last, empty field
      }
      if (i < n) skipLineEnd(i);
      break;
    }
    if (!records.empty() && record.size() != records.front().size()) {
      line = recordLine;
      return fail("expected " + std::to_string(records.front().size()) + " fields, found " +
                  std::to_string(record.size()));
    }
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace vnl
