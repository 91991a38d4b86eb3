#include "export/xlsx.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "dict/fold.h"
#include "platform/collation.h"

namespace vnl {
namespace {

constexpr const char* kLastColumn = "S";
constexpr int kWidths[kExportColumns] = {8,  14, 38, 26, 30, 8,  18, 18, 16, 18,
                                         30, 32, 7,  7,  10, 10, 40, 16, 16};
constexpr const char* kMainNS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kWorksheetType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";

// "A".."S": the columns never go past 26.
char columnLetter(size_t column) { return static_cast<char>('A' + column); }

bool isNumericColumn(size_t column) { return column >= kRatingColumn && column <= kLonColumn; }

// Whether byte c can be copied as it is: printable ASCII other than the four escaped characters.
bool plainByte(uint8_t c) { return c >= 0x20 && c < 0x80 && c != '<' && c != '>' && c != '&' && c != '"'; }

// Appends the escaped form of text (see xmlEsc), copying runs of plain bytes at once. Stops before
// the character that would take what it kept past maxUnits UTF-16 code units: an escape counts as
// the one character it stands for, a dropped character as none, U+FFFD as one, a character beyond
// U+FFFF as the two units of its surrogate pair, which is kept whole or not at all.
void appendEscaped(std::string& out, std::string_view text, size_t maxUnits = SIZE_MAX) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  int32_t i = 0;
  size_t units = 0;
  while (i < n) {
    // A plain byte is one character of one unit.
    const int32_t run = i;
    const size_t room = maxUnits - units;
    const int32_t stop = room >= static_cast<size_t>(n - i) ? n : i + static_cast<int32_t>(room);
    while (i < stop && plainByte(s[i])) ++i;
    out.append(text.data() + run, static_cast<size_t>(i - run));
    units += static_cast<size_t>(i - run);
    if (i == n || units == maxUnits) break;
    const uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;  // dropped: XML forbids it
      switch (c) {
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '&':
          out += "&amp;";
          break;
        case '"':
          out += "&quot;";
          break;
        default:
          out += static_cast<char>(c);
      }
      ++units;
      continue;
    }
    const int32_t start = i;
    UChar32 cp;
    U8_NEXT(s, i, n, cp);
    if (cp == 0xFFFE || cp == 0xFFFF) continue;
    const size_t width = cp > 0xFFFF ? 2 : 1;
    if (width > maxUnits - units) break;
    units += width;
    if (cp < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.data() + start, static_cast<size_t>(i - start));
    }
  }
}

// Appends a cell's text, escaped and cut to what a cell holds.
void appendCellText(std::string& out, std::string_view text) {
  // No UTF-8 text has more UTF-16 units than bytes: only a longer one needs counting.
  appendEscaped(out, text, text.size() <= kExcelMaxCellUnits ? SIZE_MAX : kExcelMaxCellUnits);
}

// Code points of a UTF-8 text (invalid bytes count as one each).
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 cp;
    U8_NEXT(s, i, n, cp);
    out.push_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  return out;
}

std::string firstCharacters(const std::vector<std::string_view>& chars, size_t count) {
  std::string out;
  for (size_t i = 0; i < std::min(count, chars.size()); ++i) out.append(chars[i]);
  return out;
}

struct Sheet {
  std::string name;            // display name, then the workbook's unique one
  std::vector<uint32_t> rows;  // positions in the export's rows, in store order
};

// The sheets in their final order, named, none with more than maxRows rows.
std::vector<Sheet> planSheets(ExportRows rows, const Texts& texts, std::string_view lang, size_t maxRows) {
  std::vector<Sheet> groups;
  std::map<std::string, size_t, std::less<>> byCountry;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string_view country = rows[i].country;
    auto it = byCountry.find(country);
    if (it == byCountry.end()) {
      it = byCountry.emplace(std::string(country), groups.size()).first;
      Sheet g;
      if (country.empty()) {
        g.name = texts.textFor(lang, "sheet_name");
      } else {
        const std::string key = "c_" + std::string(country);
        g.name = texts.textFor(lang, key);
        if (g.name == key) g.name = country;
      }
      groups.push_back(std::move(g));
    }
    groups[it->second].rows.push_back(static_cast<uint32_t>(i));
  }
  if (groups.empty()) groups.push_back({texts.textFor(lang, "sheet_name"), {}});

  // Country sheets in the order the export language gives their names ("Österreich" between
  // "Deutschland" and "XK" in German); names it counts equal keep their order.
  const Collation collation(lang);
  std::vector<std::pair<std::string, size_t>> order;
  for (size_t i = 0; i < groups.size(); ++i) order.emplace_back(lowerCase(groups[i].name), i);
  std::stable_sort(order.begin(), order.end(),
                   [&](const auto& a, const auto& b) { return collation.compare(a.first, b.first) < 0; });

  std::vector<Sheet> sheets;
  if (groups.size() >= 2) {
    Sheet all{texts.textFor(lang, "sheet_all"), std::vector<uint32_t>(rows.size())};
    for (size_t i = 0; i < rows.size(); ++i) all.rows[i] = static_cast<uint32_t>(i);
    sheets.push_back(std::move(all));
  }
  for (const auto& [key, index] : order) sheets.push_back(std::move(groups[index]));

  // A sheet past the row limit goes on over the sheets right after it, each under the same display
  // name, so sheetName gives them the suffixes " (2)", " (3)"...
  const size_t perSheet = std::max<size_t>(maxRows, 2) - 1;
  std::vector<Sheet> parts;
  for (Sheet& s : sheets) {
    if (s.rows.size() <= perSheet) {
      parts.push_back(std::move(s));
      continue;
    }
    for (size_t from = 0; from < s.rows.size(); from += perSheet) {
      const auto first = s.rows.begin() + static_cast<ptrdiff_t>(from);
      const auto last = first + static_cast<ptrdiff_t>(std::min(perSheet, s.rows.size() - from));
      parts.push_back({s.name, std::vector<uint32_t>(first, last)});
    }
  }

  std::set<std::string> used;
  for (Sheet& s : parts) s.name = sheetName(s.name, used);
  return parts;
}

std::string createdTime(int64_t now) {
  using namespace std::chrono;
  const sys_seconds t{seconds(now)};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::string contentTypes(size_t sheets) {
  std::string x = kXmlDecl;
  x +=
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
  for (size_t j = 1; j <= sheets; ++j) {
    x += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(j) + ".xml\" ContentType=\"" +
         kWorksheetType + "\"/>";
  }
  x += "<Override PartName=\"/xl/styles.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
       "<Override PartName=\"/docProps/core.xml\" "
       "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
       "</Types>";
  return x;
}

std::string packageRels() {
  return std::string(kXmlDecl) +
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
         "Target=\"xl/workbook.xml\"/>"
         "<Relationship Id=\"rId2\" "
         "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
         "Target=\"docProps/core.xml\"/>"
         "</Relationships>";
}

std::string coreProperties(int64_t now) {
  return std::string(kXmlDecl) +
         "<cp:coreProperties "
         "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
         "<dc:creator>Varnolist</dc:creator>"
         "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" +
         createdTime(now) + "</dcterms:created></cp:coreProperties>";
}

std::string workbook(const std::vector<Sheet>& sheets) {
  std::string x = kXmlDecl;
  x += std::string("<workbook xmlns=\"") + kMainNS + "\" xmlns:r=\"" + kRelNS + "\"><sheets>";
  for (size_t j = 1; j <= sheets.size(); ++j) {
    x += "<sheet name=\"" + xmlEsc(sheets[j - 1].name) + "\" sheetId=\"" + std::to_string(j) +
         "\" r:id=\"rId" + std::to_string(j + 1) + "\"/>";
  }
  x += "</sheets><definedNames>";
  for (size_t j = 1; j <= sheets.size(); ++j) {
    std::string quoted;
    for (char c : sheets[j - 1].name) {
      quoted += c;
      if (c == '\'') quoted += '\'';
    }
    x += "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"" + std::to_string(j - 1) +
         "\" hidden=\"1\">'" + xmlEsc(quoted) + "'!$A$1:$" + kLastColumn + "$" +
         std::to_string(sheets[j - 1].rows.size() + 1) + "</definedName>";
  }
  x += "</definedNames></workbook>";
  return x;
}

std::string workbookRels(size_t sheets) {
  std::string x = kXmlDecl;
  x += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
       "Target=\"styles.xml\"/>";
  for (size_t j = 1; j <= sheets; ++j) {
    x += "<Relationship Id=\"rId" + std::to_string(j + 1) +
         "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
         "Target=\"worksheets/sheet" +
         std::to_string(j) + ".xml\"/>";
  }
  x += "</Relationships>";
  return x;
}

std::string styles() {
  return std::string(kXmlDecl) + "<styleSheet xmlns=\"" + kMainNS +
         "\">"
         "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
         "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
         "<fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill>"
         "<fill><patternFill patternType=\"gray125\"/></fill>"
         "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFFE066\"/><bgColor indexed=\"64\"/>"
         "</patternFill></fill></fills>"
         "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
         "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
         "borderId=\"0\"/></cellStyleXfs>"
         "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
         "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" "
         "applyFill=\"1\"/></cellXfs>"
         "</styleSheet>";
}

// Appends one row: an inline-string cell per non-empty text (style 1 for the header), a number
// cell for a non-empty value of a numeric column in a data row.
template <typename Row>
void appendRow(std::string& x, size_t rowNumber, const Row& row, bool header) {
  const std::string r = std::to_string(rowNumber);
  x += "<row r=\"" + r + "\">";
  for (size_t c = 0; c < kExportColumns; ++c) {
    const std::string_view v = row[c];
    if (v.empty()) continue;
    x += "<c r=\"";
    x += columnLetter(c);
    x += r;
    if (!header && isNumericColumn(c)) {
      x += "\"><v>";
      x += v;
      x += "</v></c>";
      continue;
    }
    x += header ? "\" t=\"inlineStr\" s=\"1\"><is><t xml:space=\"preserve\">"
                : "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">";
    appendCellText(x, v);
    x += "</t></is></c>";
  }
  x += "</row>";
}

}  // namespace

std::string xmlEsc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text);
  return out;
}

std::string sheetName(std::string_view name, std::set<std::string>& used) {
  const size_t first = name.find_first_not_of("' ");
  name = first == std::string_view::npos ? std::string_view()
                                         : name.substr(first, name.find_last_not_of("' ") - first + 1);
  std::string cleaned(name);
  for (char& c : cleaned) {
    if (std::string_view(":\\/?*[]").find(c) != std::string_view::npos) c = '-';
  }
  if (cleaned.empty()) cleaned = "Sheet";
  const auto chars = characters(cleaned);
  std::string result = firstCharacters(chars, 31);
  for (int n = 2; used.count(lowerCase(result)) > 0; ++n) {
    const std::string suffix = " (" + std::to_string(n) + ")";
    result = firstCharacters(chars, 31 - std::min<size_t>(suffix.size(), 31)) + suffix;
  }
  used.insert(lowerCase(result));
  return result;
}

void writeSheetXML(ZipWriter& zip, ExportRows rows, const Texts& texts, std::string_view lang) {
  std::string x = kXmlDecl;
  x += std::string("<worksheet xmlns=\"") + kMainNS + "\" xmlns:r=\"" + kRelNS + "\">";
  x += "<sheetViews><sheetView workbookViewId=\"0\">"
       "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
       "</sheetView></sheetViews><cols>";
  for (size_t c = 0; c < kExportColumns; ++c) {
    const std::string n = std::to_string(c + 1);
    x += "<col min=\"" + n + "\" max=\"" + n + "\" width=\"" + std::to_string(kWidths[c]) +
         "\" customWidth=\"1\"/>";
  }
  x += "</cols><sheetData>";
  ExportRow header;
  for (size_t c = 0; c < kExportColumns; ++c)
    header[c] = texts.textFor(lang, std::string("col_") + kExportColumnKeys[c]);
  appendRow(x, 1, header, true);
  zip.write(x);
  size_t rowNumber = 2;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (zip.failed()) return;  // the download is gone
    x.clear();
    appendRow(x, rowNumber++, RowView(rows[i]), false);
    zip.write(x);
  }
  x = "</sheetData><autoFilter ref=\"A1:";
  x += kLastColumn + std::to_string(rows.size() + 1) + "\"/></worksheet>";
  zip.write(x);
}

Status writeXLSX(ExportSink& out, ExportRows rows, const Texts& texts, std::string_view lang, int64_t now,
                 const XlsxOptions& options) {
  const std::vector<Sheet> sheets = planSheets(rows, texts, lang, options.maxRows);
  ZipWriter zip(out);
  const std::pair<const char*, std::string> fixed[] = {
      {"[Content_Types].xml", contentTypes(sheets.size())},
      {"_rels/.rels", packageRels()},
      {"docProps/core.xml", coreProperties(now)},
      {"xl/workbook.xml", workbook(sheets)},
      {"xl/_rels/workbook.xml.rels", workbookRels(sheets.size())},
      {"xl/styles.xml", styles()},
  };
  for (const auto& [name, part] : fixed) {
    if (Status s = zip.begin(name)) return s;
    zip.write(part);
  }
  for (size_t j = 1; j <= sheets.size(); ++j) {
    if (Status s = zip.begin("xl/worksheets/sheet" + std::to_string(j) + ".xml")) return s;
    writeSheetXML(zip, rows.pick(sheets[j - 1].rows), texts, lang);
    if (zip.failed()) break;
  }
  return zip.close();
}

}  // namespace vnl
