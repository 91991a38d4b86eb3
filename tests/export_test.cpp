// The exports: rows, the CSV and the workbook, read back by real readers (Python's csv module,
// openpyxl, "unzip -t") and checked byte for byte where the format fixes the bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/texts.h"
#include "export/csv.h"
#include "export/rows.h"
#include "export/xlsx.h"
#include "export/zip.h"
#include "support/readers.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using nlohmann::json;

// English with the texts the exports read, and German with only a few of them.
const Texts& texts() {
  // Parsed once on first call and shared by every test. "en" holds every column heading and sheet
  // text, while "de" holds only col_name among the headings, so its other headings fall back to
  // English. "sv" holds no headings and is used only for sheet names and their order. The c_LI
  // name is longer than 31 characters, which drives the sheet-name shortening cases.
  static const Texts t = *Texts::parse(R"({
    "en": {"col_country":"Country","col_source":"Directory","col_name":"Name","col_category":"Category",
           "col_street":"Street","col_zip":"Postcode","col_city":"City","col_district":"District",
           "col_region":"Region","col_phone":"Phone","col_email":"E-mail","col_website":"Website",
           "col_rating":"Rating","col_reviews":"Reviews","col_lat":"Latitude","col_lon":"Longitude",
           "col_url":"Listing URL","col_keyword":"Keyword","col_location":"Searched location",
           "sheet_name":"Results","sheet_all":"All countries","c_DE":"Germany","c_AT":"Austria",
           "c_CH":"Switzerland","c_LI":"Principality of Liechtenstein, Alps"},
    "de": {"col_name":"Firmenname","sheet_all":"Alle Länder","c_DE":"Deutschland","c_AT":"Österreich",
           "c_CH":"Schweiz","c_DK":"Dänemark"},
    "sv": {"sheet_all":"Alla länder","c_DE":"Tyskland","c_AT":"Österrike","c_CH":"Schweiz","c_DK":"Danmark"}
  })");
  return t;
}

// The 19 headings in export column order. Column 19 is letter S, which is why every filter range
// below ends in S.
const std::vector<std::string> kEnglishHeader = {
    "Country",  "Directory", "Name",        "Category", "Street",           "Postcode", "City",
    "District", "Region",    "Phone",       "E-mail",   "Website",          "Rating",   "Reviews",
    "Latitude", "Longitude", "Listing URL", "Keyword",  "Searched location"};

// Sets only key, source, country and name; every other field keeps its default. The key is "x:"
// plus the name, so listings with distinct names get distinct keys. The source id is one the
// catalogue knows, so column 1 shows its display name rather than the id.
Business listing(std::string country, std::string name) {
  Business b;
  b.key = "x:" + name;
  b.source = "de_gelbeseiten";
  b.country = std::move(country);
  b.name = std::move(name);
  return b;
}

// The pointers point into the caller's vector, so that vector must outlive the result and must not
// grow while the pointers are in use.
std::vector<const Business*> pointers(const std::vector<Business>& list) {
  std::vector<const Business*> out;
  for (const auto& b : list) out.push_back(&b);
  return out;
}

// writeCSV returns an optional error, and an empty optional means success. EXPECT rather than
// ASSERT lets the text come back even when writing fails.
std::string csvOf(const std::vector<Business>& list, std::string_view lang,
                  CsvSeparator separator = CsvSeparator::semicolon) {
  StringSink out;
  auto rows = pointers(list);
  EXPECT_FALSE(writeCSV(out, rows, texts(), lang, separator).has_value());
  return out.text;
}

// decimalText gives the shortest digits that read back as the same double, never in exponent form,
// and an empty string for NaN and infinity. For 0.1 + 0.2 it needs 17 significant digits, because
// "0.3" reads back as a different double. 1e21 is written out with all its zeros.
TEST(ExportRows, DecimalsAreShortestExactAndPlain) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {4.5, "4.5"},
      {48.1371, "48.1371"},
      {3, "3"},
      {-12.25, "-12.25"},
      {1e-7, "0.0000001"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1000000000000000000000"},
      {std::nan(""), ""},
      {std::numeric_limits<double>::infinity(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    const std::string text = decimalText(c.v);
    EXPECT_EQ(text, c.want);
    // An empty result is not read back, since std::stod throws on an empty string.
    if (!text.empty()) {
      EXPECT_EQ(std::stod(text), c.v) << "reads back exactly";
    }
  }
}

TEST(ExportRows, ColumnsFollowTheListing) {
  Business b = listing("DE", "Bäckerei");
  b.rating = 4.5;
  b.reviews = 12;
  b.lat = 52.52;
  b.lon = -0.5;
  b.url = "https://example.test/b/1";
  // Column 0 holds the country code as stored, not its translated name. Column 1 holds the
  // source's display name, column 2 the name and column 16 the listing URL.
  ExportRow row = rowOf(b);
  EXPECT_EQ(row[0], "DE");
  EXPECT_EQ(row[1], "Gelbe Seiten") << "the catalogue's display name";
  EXPECT_EQ(row[2], "Bäckerei");
  EXPECT_EQ(row[kRatingColumn], "4.5");
  EXPECT_EQ(row[kReviewsColumn], "12");
  EXPECT_EQ(row[kLatColumn], "52.52");
  EXPECT_EQ(row[kLonColumn], "-0.5");
  EXPECT_EQ(row[16], "https://example.test/b/1");

  // An unknown source falls back to its raw id. A negative review count, and a rating and
  // coordinates left at their defaults, all become empty cells.
  Business none = listing("XK", "Nobody");
  none.source = "xk_unknown";
  none.reviews = -3;
  row = rowOf(none);
  EXPECT_EQ(row[1], "xk_unknown") << "a source the catalogue lacks shows its id";
  for (size_t c : {kRatingColumn, kReviewsColumn, kLatColumn, kLonColumn}) EXPECT_EQ(row[c], "") << c;
}

// The page's filter applied to the export: a listing matches when the folded text of its name,
// category, street, postcode, city, phone, e-mail, web site and keyword, joined by spaces, holds
// the folded filter text, exactly as the page compares them.
TEST(ExportRows, TheFilterSelectsTheRowsThePageShows) {
  // Six slots, filled by index so that each case can name the listings it expects by their
  // position.
  std::vector<Business> list(6);
  list[0] = listing("DE", "Zahnarztpraxis Müller");
  list[0].category = "Zahnärzte";
  list[0].street = "Hauptstraße 1";
  list[0].zip = "10115";
  list[0].city = "Berlin";
  list[0].email = "praxis@mueller.example";
  list[0].website = "https://zahnarzt-mueller.example/";
  list[0].keyword = "Zahnarzt";
  list[1] = listing("DE", "Bäckerei Schulz");
  list[1].street = "Müllerstraße 5";
  list[1].zip = "13353";
  list[1].city = "Berlin";
  list[2] = listing("GR", "ΟΔΟΝΤΙΑΤΡΕΙΟ ΠΑΠΑΔΟΠΟΥΛΟΣ");
  list[2].city = "Αθήνα";
  list[2].keyword = "Οδοντίατρος";
  // "Müller" only in the columns the page does not search.
  list[3] = listing("AT", "Apotheke");
  list[3].source = "muller";
  list[3].district = "Müllerviertel";
  list[3].region = "Müllerland";
  list[3].url = "https://example.test/muller";
  list[3].location = "Müller";
  list[4] = listing("DE", "İstanbul Grill");
  list[4].city = "Berlin";
  list[4].phone = "030 987654";
  list[5] = listing("CH", "Weiß & Co");

  struct Case {
    std::string query;
    std::vector<size_t> want;
  } cases[] = {
      {"MÜLLER", {0, 1}},
      {"muller", {0, 1}},
      {"mueller", {0}},
      {"  ZAHNÄRZTE\u00A0", {0}},
      {"strasse 1", {0}},
      {"10115 berlin", {0}},  // postcode and city, joined by a space
      {"5 13353", {1}},
      {"οδοντιατρ", {2}},
      {"ΠΑΠΑΔΟΠΟΥΛΟΣ", {2}},  // the final sigma on both sides
      {"istanbul", {4}},
      {"987654", {4}},
      {"weiss", {5}},
      {"grill berlin", {}},      // the empty category, street and postcode stand between them
      {"grill    berlin", {4}},  // as the page joins them: one space each
      {"zzz", {}},
      {"", {0, 1, 2, 3, 4, 5}},
      {" \u3000\u00A0", {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // One filter is built per query and then asked about all six listings.
    const RowFilter filter(c.query);
    std::vector<size_t> got;
    for (size_t i = 0; i < list.size(); ++i) {
      if (filter.matches(list[i])) got.push_back(i);
    }
    EXPECT_EQ(got, c.want);
  }
  // matchesAll reports the case where the query folds to nothing, so that every listing matches.
  EXPECT_TRUE(RowFilter("").matchesAll());
  EXPECT_TRUE(RowFilter(" \u3000\u00A0").matchesAll()) << "white space alone filters nothing";
  EXPECT_FALSE(RowFilter("zzz").matchesAll());
}

// A filter text that almost matches everywhere in a long listing: the search never steps back,
// so it takes a moment instead of the ten billion comparisons of a naive search.
TEST(ExportRows, TheFilterStaysLinearOnHostileTexts) {
  // The needle is 20,000 letters "a" followed by one "b", and the name is 2,000,000 letters "a". A
  // search that restarts at each position would compare nearly the whole needle at every position
  // before failing. The first call fails because no "b" exists. After one "b" is appended, the
  // only match ends at the last character. The two-second bound covers both calls.
  Business big = listing("DE", std::string(2'000'000, 'a'));
  const RowFilter filter(std::string(20'000, 'a') + "b");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(filter.matches(big));
  big.name += 'b';
  EXPECT_TRUE(filter.matches(big));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Each value holds a separator, a quote, a line break, edge white space, a no-break space, a
// backslash-dot sequence, non-Latin script, emptiness, a tab or a formula-like start. Each value
// goes into both the name and the street, and Python's reader must return it unchanged.
TEST(ExportCSV, AwkwardValuesReadBackThroughPythonsCSVModule) {
  const std::vector<std::string> awkward = {
      "semi;colon",
      "comma,inside",
      "both;,",
      "quote \" inside",
      "\"quoted\"",
      "line\nfeed",
      "carriage\rreturn",
      "crlf\r\nline",
      " leading space",
      "trailing space ",
      "\xC2\xA0no-break",
      "\\.",
      "\\.x",
      "Αθήνα",
      "Москва",
      "東京",
      "",
      "tab\tinside",
      "\tleading tab",
      "=1+2",
      "+43 1 234",
  };
  std::vector<Business> list;
  for (const auto& v : awkward) {
    Business b = listing("AT", v);
    b.street = v;
    b.rating = 4.5;
    b.lat = 48.2;
    b.lon = 16.37;
    list.push_back(b);
  }
  // This listing lands on the last record. Row 0 of the read-back is the header, so its index
  // equals list.size().
  list.push_back(listing("DE", "zeros"));  // rating, reviews and coordinates 0

  // The comma file keeps "." as decimal point in every language.
  struct Lang {
    const char* code;
    CsvSeparator separator;
    const char *rating, *lat, *lon;
  } langs[] = {{"en", CsvSeparator::semicolon, "4.5", "48.2", "16.37"},
               {"fr", CsvSeparator::semicolon, "4,5", "48,2", "16,37"},
               {"", CsvSeparator::semicolon, "4,5", "48,2", "16,37"},
               {"en", CsvSeparator::comma, "4.5", "48.2", "16.37"},
               {"fr", CsvSeparator::comma, "4.5", "48.2", "16.37"},
               {"sv", CsvSeparator::comma, "4.5", "48.2", "16.37"},
               {"", CsvSeparator::comma, "4.5", "48.2", "16.37"}};
  for (const auto& lang : langs) {
    // This is the separator character handed to the Python reader, so that it splits fields the
    // way the file was written.
    const char sep = lang.separator == CsvSeparator::comma ? ',' : ';';
    SCOPED_TRACE(std::string("lang '") + lang.code + "', separator " + sep);
    test::TempDir dir;
    test::writeFile(dir / "out.csv", csvOf(list, lang.code, lang.separator));
    json read = test::readCSVWithPython(dir / "out.csv", sep);
    ASSERT_FALSE(read.is_null());
    // The reader reports whether the file began with the UTF-8 byte-order mark.
    EXPECT_TRUE(read["bom"]);
    ASSERT_EQ(read["rows"].size(), list.size() + 1);
    // English headings are expected for every language here, since "fr" is absent from the texts
    // and "sv" has no column headings.
    EXPECT_EQ(read["rows"][0].get<std::vector<std::string>>(), kEnglishHeader);
    for (size_t i = 0; i < awkward.size(); ++i) {
      SCOPED_TRACE(awkward[i]);
      const auto& row = read["rows"][i + 1];
      // Every record keeps exactly kExportColumns fields, so no embedded separator or line break
      // split a field.
      ASSERT_EQ(row.size(), kExportColumns);
      EXPECT_EQ(row[2], awkward[i]);
      EXPECT_EQ(row[4], awkward[i]);
      EXPECT_EQ(row[12], lang.rating);
      EXPECT_EQ(row[14], lang.lat);
      EXPECT_EQ(row[15], lang.lon);
    }
    const auto& zeros = read["rows"][list.size()];
    for (int c : {12, 13, 14, 15}) EXPECT_EQ(zeros[c], "") << c;
  }
}

TEST(ExportCSV, BytesOfTheFile) {
  // An empty store: the byte-order mark and the header; headers of a language that lacks some fall
  // back to English.
  std::string empty = csvOf({}, "de");
  ASSERT_EQ(empty.rfind("\xEF\xBB\xBF"
                        "Country;Directory;Firmenname;Category;",
                        0),
            0u)
      << empty;
  // The only line feed is the last byte, so the header ends in LF with no CR and nothing follows
  // it.
  EXPECT_EQ(empty.find('\n'), empty.size() - 1) << "one record, ended by a line feed alone";

  // From the table, a field is quoted when it holds the active separator, a double quote, CR or
  // LF, or when it starts with white space, the em space included. A trailing space does not cause
  // quoting. A field that is exactly backslash-dot is quoted, while a doubled one is not. A
  // leading "=" gets neither a quote nor a prefix. Inner quotes are doubled.
  struct Case {
    const char* field;
    const char* want;
    const char* wantComma;  // in the file with "," between fields
  } cases[] = {
      {"plain", "plain", "plain"},
      {"", "", ""},
      {"a;b", "\"a;b\"", "a;b"},
      {"a,b", "a,b", "\"a,b\""},
      {"4,5", "4,5", "\"4,5\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\""},
      {"a\r\nb", "\"a\r\nb\"", "\"a\r\nb\""},
      {"a\rb", "\"a\rb\"", "\"a\rb\""},
      {" x", "\" x\"", "\" x\""},
      {"\xE2\x80\x83x", "\"\xE2\x80\x83x\"", "\"\xE2\x80\x83x\""},  // em space
      {"x ", "x ", "x "},
      {"\\.", "\"\\.\"", "\"\\.\""},
      {"\\.\\.", "\\.\\.", "\\.\\."},
      {"=SUM(A1)", "=SUM(A1)", "=SUM(A1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    std::string out;
    // appendCSVField appends to out rather than replacing it, hence the clear before the second
    // call. Without the third argument the separator is ";".
    appendCSVField(out, c.field);
    EXPECT_EQ(out, c.want);
    out.clear();
    appendCSVField(out, c.field, ',');
    EXPECT_EQ(out, c.wantComma);
  }

  // The comma file: the same byte-order mark and headers, "," between fields, and numbers with "."
  // whatever the language.
  Business b = listing("DE", "Müller, Söhne; Enkel");
  b.rating = 4.5;
  b.reviews = 12;
  b.lat = 52.52;
  b.lon = 13.405;
  for (const char* lang : {"de", "fr", "", "en"}) {
    SCOPED_TRACE(std::string("lang '") + lang + "'");
    const std::string file = csvOf({b}, lang, CsvSeparator::comma);
    // Only the name heading differs by language, because "de" is the one language here that
    // translates it.
    const std::string header = std::string(lang) == "de" ? "Firmenname" : "Name";
    EXPECT_EQ(file,
              "\xEF\xBB\xBF"
              "Country,Directory," +
                  header +
                  ",Category,Street,Postcode,City,District,Region,Phone,"
                  "E-mail,Website,Rating,Reviews,Latitude,Longitude,Listing URL,Keyword,Searched location\n"
                  "DE,Gelbe Seiten,\"Müller, Söhne; Enkel\",,,,,,,,,,4.5,12,52.52,13.405,,,\n");
  }
}

// A sink that refuses everything after its first n bytes.
class FailingSink : public ExportSink {
 public:
  explicit FailingSink(size_t n) : room_(n) {}
  // A write larger than the remaining room is refused and consumes nothing. A later, smaller write
  // could therefore still succeed, which is why the test counts calls instead of only looking at
  // the result.
  bool write(std::string_view data) override {
    ++calls;
    if (data.size() > room_) return false;
    room_ -= data.size();
    return true;
  }
  // This counts every call, refused ones included.
  int calls = 0;

 private:
  size_t room_;
};

TEST(ExportCSV, AFailedWriteIsTheResultAndStopsTheWriting) {
  // 5000 copies produce far more than 10,000 bytes, so the refusal comes in the middle of the
  // file. Sending all of it in at most four calls means the writer passes large chunks and makes
  // no call after a refusal.
  std::vector<Business> list(5000, listing("DE", "A name long enough to fill buffers"));
  auto rows = pointers(list);
  FailingSink sink(10000);
  EXPECT_TRUE(writeCSV(sink, rows, texts(), "en").has_value());
  EXPECT_LE(sink.calls, 4) << "nothing more is sent after the first refusal";

  // The workbook writer likewise returns an error value when the sink refuses, here with a time
  // value of 0.
  FailingSink xlsxSink(3000);
  EXPECT_TRUE(writeXLSX(xlsxSink, rows, texts(), "en", 0).has_value());
}

TEST(ExportXLSX, SheetNames) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> want;
  } cases[] = {
      {{"Germany", "Austria"}, {"Germany", "Austria"}},
      {{"  'Côte d'Ivoire'  "}, {"Côte d'Ivoire"}},
      {{"a:b\\c/d?e*f[g]h"}, {"a-b-c-d-e-f-g-h"}},
      {{"' '' '"}, {"Sheet"}},
      {{"''::''"}, {"--"}},
      {{"Ελληνικά ονόματα που είναι πολύ μεγάλα"}, {"Ελληνικά ονόματα που είναι πολύ"}},
      {{"Results", "results", "RESULTS"}, {"Results", "results (2)", "RESULTS (3)"}},
      {{"A name of exactly thirty-one ch", "a name of exactly thirty-one ch"},
       {"A name of exactly thirty-one ch", "a name of exactly thirty-on (2)"}},
      {{"Sheet", ""}, {"Sheet", "Sheet (2)"}},
      {{"Österreich", "ÖSTERREICH"}, {"Österreich", "ÖSTERREICH (2)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names[0]);
    // Each case starts with a fresh set, and within a case it carries every name already given
    // out, so later names are checked against earlier ones.
    std::set<std::string> used;
    std::vector<std::string> got;
    for (const auto& n : c.names) got.push_back(sheetName(n, used));
    EXPECT_EQ(got, c.want);
  }
}

// Of the markup characters, < > & and " are escaped and the apostrophe is kept. Control characters
// other than tab, LF and CR are dropped, and so are U+FFFE and U+FFFF. An invalid byte becomes
// U+FFFD. The encoded surrogate becomes three U+FFFD, one per byte.
TEST(ExportXLSX, XmlEscaping) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c'"},
      {"bell\x07"
       "tab\tlf\ncr\r",
       "belltab\tlf\ncr\r"},
      {"\xEF\xBF\xBE\xEF\xBF\xBFok", "ok"},  // U+FFFE, U+FFFF
      {"bad\xFF"
       "byte",
       "bad\xEF\xBF\xBD"
       "byte"},
      {"surrogate\xED\xA0\x80", "surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"Ελλάδα €", "Ελλάδα €"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(xmlEsc(c.in), c.want);
  }
}

// The bytes must pass "unzip -t" with exit status 0 before openpyxl reads them. The result is a
// JSON array with one entry per sheet, in workbook order. The raw bytes are handed back only when
// asked for.
json openWorkbook(const std::vector<Business>& list, std::string_view lang, std::string* bytes = nullptr) {
  StringSink out;
  auto rows = pointers(list);
  EXPECT_FALSE(writeXLSX(out, rows, texts(), lang, 1714555800).has_value());
  test::TempDir dir;
  test::writeFile(dir / "out.xlsx", out.text);
  std::string unzip;
  EXPECT_EQ(test::unzipTest(dir / "out.xlsx", &unzip), 0) << unzip;
  if (bytes) *bytes = out.text;
  return test::readWorkbookWithOpenpyxl(dir / "out.xlsx");
}

TEST(ExportXLSX, CountriesBecomeSortedSheetsThatOpenpyxlReads) {
  // The bell character is dropped on the way into the sheet, which is why the expected names below
  // end without it.
  Business hostile = listing("DE", "<img src=x onerror=alert(1)> & \"Söhne\"\x07");
  hostile.rating = 4.5;
  hostile.reviews = 7;
  hostile.lat = 52.52;
  hostile.lon = 13.405;
  hostile.phone = "+49 30 123";
  hostile.website = "=HYPERLINK(\"http://evil.test\")";
  // A country code without a translation keeps its code as the sheet name, and an empty country
  // gets the "sheet_name" text. With more than one country, the combined sheet comes first,
  // followed by the country sheets sorted by name.
  std::vector<Business> list = {hostile, listing("AT", "Wien"), listing("XK", "Prishtina"),
                                listing("", "Nowhere"), listing("DE", "Zweite")};
  json book = openWorkbook(list, "en");
  ASSERT_TRUE(book.is_array());
  std::vector<std::string> names;
  for (const auto& s : book) names.push_back(s["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"All countries", "Austria", "Germany", "Results", "XK"}));

  struct Want {
    size_t sheet;
    std::vector<std::string> names;
  } wants[] = {{0, {"<img src=x onerror=alert(1)> & \"Söhne\"", "Wien", "Prishtina", "Nowhere", "Zweite"}},
               {1, {"Wien"}},
               {2, {"<img src=x onerror=alert(1)> & \"Söhne\"", "Zweite"}},
               {3, {"Nowhere"}},
               {4, {"Prishtina"}}};
  for (const auto& w : wants) {
    const json& s = book[w.sheet];
    SCOPED_TRACE(s["name"].get<std::string>());
    EXPECT_EQ(s["freeze"], "A2");
    // The filter spans the header plus one row per listing. Germany's two listings give A1:S3.
    EXPECT_EQ(s["filter"], "A1:S" + std::to_string(w.names.size() + 1));
    EXPECT_TRUE(s["headerBold"]);
    EXPECT_EQ(s["headerFill"], json({"solid", "FFFFE066"}));
    EXPECT_EQ(s["widths"][2], 38);
    EXPECT_EQ(s["widths"][18], 16);
    ASSERT_EQ(s["rows"].size(), w.names.size() + 1);
    EXPECT_EQ(s["rows"][0].get<std::vector<std::string>>(), kEnglishHeader);
    for (size_t i = 0; i < w.names.size(); ++i) EXPECT_EQ(s["rows"][i + 1][2], w.names[i]);
  }
  // The hostile listing's row in the German sheet: numbers as numbers, texts as texts (a formula
  // stays text and is never evaluated), empty values as no cell.
  const json& row = book[2]["rows"][1];
  // There is one letter per column: "s" for text, "n" for a number and "-" for no cell. Here that
  // is three texts, six empty columns, the phone, an empty e-mail, the website as text, four
  // numbers and three empty columns, 19 in all.
  EXPECT_EQ(book[2]["types"][1], "sss------s-snnnn---");
  EXPECT_EQ(row[9], "+49 30 123");
  EXPECT_EQ(row[11], "=HYPERLINK(\"http://evil.test\")");
  EXPECT_EQ(row[12], 4.5);
  EXPECT_EQ(row[13], 7);
  EXPECT_EQ(row[14], 52.52);
  EXPECT_EQ(row[15], 13.405);
  // The Vienna listing has only defaults, so rating, reviews and coordinates at zero produce no
  // cells at all.
  EXPECT_EQ(book[1]["types"][1], "sss----------------") << "zeros leave their cells out";
}

TEST(ExportXLSX, EmptyStoreAndOneCountryAndOtherLanguages) {
  // An empty store still yields one sheet, holding just the header, with a one-row filter range.
  json empty = openWorkbook({}, "en");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0]["name"], "Results");
  EXPECT_EQ(empty[0]["filter"], "A1:S1");
  EXPECT_EQ(empty[0]["rows"].size(), 1u);

  Business b = listing("AT", "Graz");
  b.rating = 3.5;
  // A single country yields one sheet, named by the German country text. Its rating cell holds a
  // number regardless of language.
  json one = openWorkbook({b}, "de");
  ASSERT_EQ(one.size(), 1u) << "one country: no combined sheet";
  EXPECT_EQ(one[0]["name"], "Österreich");
  EXPECT_EQ(one[0]["rows"][0][2], "Firmenname");
  EXPECT_EQ(one[0]["rows"][0][0], "Country") << "a missing text falls back to English";
  EXPECT_EQ(one[0]["rows"][1][12], 3.5) << "a number, not the decimal comma of the CSV";

  // Two countries bring in the combined sheet, named by the German text and placed first.
  json two = openWorkbook({listing("DE", "a"), listing("CH", "b")}, "de");
  std::vector<std::string> names;
  for (const auto& s : two) names.push_back(s["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Alle Länder", "Deutschland", "Schweiz"}));
}

TEST(ExportXLSX, CountrySheetsFollowTheExportLanguagesOrder) {
  // Byte order would put "Dänemark" after "Deutschland" and "Österreich" after "XK".
  const std::vector<Business> list = {listing("XK", "a"), listing("AT", "b"), listing("DE", "c"),
                                      listing("CH", "d"), listing("DK", "e")};
  struct Case {
    const char* lang;
    std::vector<std::string> names;
  } cases[] = {
      {"de", {"Alle L\u00e4nder", "D\u00e4nemark", "Deutschland", "\u00d6sterreich", "Schweiz", "XK"}},
      // Swedish puts "Ö" after "Z".
      {"sv", {"Alla l\u00e4nder", "Danmark", "Schweiz", "Tyskland", "XK", "\u00d6sterrike"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    json book = openWorkbook(list, c.lang);
    ASSERT_TRUE(book.is_array());
    std::vector<std::string> names;
    for (const auto& sheet : book) names.push_back(sheet["name"]);
    EXPECT_EQ(names, c.names);
  }
}

// Reads two bytes as a little-endian value. Nothing checks bounds, so the caller must keep at + 1
// inside the string, and at + 3 for le32.
uint16_t le16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}
uint32_t le32(const std::string& s, size_t at) {
  return le16(s, at) | static_cast<uint32_t>(le16(s, at + 2)) << 16;
}

TEST(ExportXLSX, ArchiveLayout) {
  std::string bytes;
  openWorkbook({listing("DE", "a"), listing("AT", "b")}, "en", &bytes);
  // Walk the local headers: names in the fixed order, streamed with a data descriptor, deflated,
  // DOS time and date zero, no extra field.
  std::vector<std::string> names;
  size_t at = 0;
  // The walk reads each local header: offset 6 holds the flags (bit 3 means a data descriptor
  // follows the data), offset 8 the method (8 is deflate), offset 10 the time and date as one
  // 32-bit value, offset 26 the name length and offset 28 the extra-field length, and the name
  // starts at offset 30.
  while (le32(bytes, at) == 0x04034b50) {
    EXPECT_EQ(le16(bytes, at + 6), 0x0008);
    EXPECT_EQ(le16(bytes, at + 8), 8);
    EXPECT_EQ(le32(bytes, at + 10), 0u) << "time and date";
    EXPECT_EQ(le16(bytes, at + 28), 0) << "extra field";
    const uint16_t nameLength = le16(bytes, at + 26);
    names.push_back(bytes.substr(at + 30, nameLength));
    // The central directory tells where the next entry starts.
    const size_t next = bytes.find("PK\x03\x04", at + 30 + nameLength);
    // When no further local-header signature is found, the last entry has been read.
    if (next == std::string::npos) break;
    at = next;
  }
  // Six fixed parts come first, then one sheet part each for the combined sheet, Austria and
  // Germany.
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "docProps/core.xml",
                                             "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml",
                                             "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml",
                                             "xl/worksheets/sheet3.xml"}));
  // The end record: 9 entries, no comment.
  ASSERT_GE(bytes.size(), 22u);
  // With no comment, the end record is its last 22 bytes. Offset 10 holds the total number of
  // entries and offset 20 the comment length.
  const size_t end = bytes.size() - 22;
  EXPECT_EQ(le32(bytes, end), 0x06054b50u);
  EXPECT_EQ(le16(bytes, end + 10), 9);
  EXPECT_EQ(le16(bytes, end + 20), 0);
}

TEST(ExportXLSX, CreationTimeAndFilterNamesInTheWorkbook) {
  // The parts are deflated: unzip extracts the two small ones.
  StringSink out;
  std::vector<Business> list = {listing("DE", "a"), listing("AT", "b")};
  auto rows = pointers(list);
  ASSERT_FALSE(writeXLSX(out, rows, texts(), "en", 1714555800).has_value());
  test::TempDir dir;
  test::writeFile(dir / "out.xlsx", out.text);
  test::TempDir cwd;
  // Extraction goes into a second temporary directory, so the paths read below are relative to it.
  ASSERT_EQ(
      std::system(
          ("/usr/bin/unzip -q -o " + (dir / "out.xlsx").string() + " -d " + cwd.path().string()).c_str()),
      0);
  const std::string core = test::readFile(cwd / "docProps/core.xml");
  // The creation time is the value passed to writeXLSX, written as UTC in W3CDTF form.
  EXPECT_NE(core.find("<dcterms:created xsi:type=\"dcterms:W3CDTF\">2024-05-01T09:30:00Z</dcterms:created>"),
            std::string::npos)
      << core;
  const std::string workbook = test::readFile(cwd / "xl/workbook.xml");
  // The filter's defined name points at sheet 0, the combined sheet. Its name is quoted because it
  // holds a space, and the range covers the header and two listings.
  EXPECT_NE(workbook.find("<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"0\" hidden=\"1\">'All "
                          "countries'!$A$1:$S$3</definedName>"),
            std::string::npos)
      << workbook;
}

// A workbook as the parts reader sees it; openpyxl opens the same file when asked.
json workbookParts(const std::vector<const Business*>& rows, const XlsxOptions& options,
                   json* openpyxl = nullptr) {
  // The workbook uses the English texts and the fixed time. openpyxl reads it only when asked,
  // while the parts reader always does.
  StringSink out;
  EXPECT_FALSE(writeXLSX(out, rows, texts(), "en", 1714555800, options).has_value());
  test::TempDir dir;
  test::writeFile(dir / "out.xlsx", out.text);
  if (openpyxl) *openpyxl = test::readWorkbookWithOpenpyxl(dir / "out.xlsx");
  return test::readWorkbookParts(dir / "out.xlsx");
}

std::string repeat(std::string_view text, size_t times) {
  std::string out;
  // The reservation makes the repeated appends allocate once.
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Excel holds at most 32,767 UTF-16 code units in a cell and offers to repair a workbook with a
// longer one, which openpyxl and LibreOffice read without a word: the limit is checked on the
// sheet part itself. The CSV keeps every text whole.
TEST(ExportXLSX, LongTextsAreCutToWhatACellHolds) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16
  const std::string euro = "\xE2\x82\xAC";       // U+20AC, three bytes, one unit
  const std::string replacement = "\xEF\xBF\xBD";
  // Worked limits, counting UTF-16 units: 32766 letters plus a 2-unit pair would make 32768, so
  // the pair is left out. 32765 plus 2 makes 32767 and is kept. 16383 pairs use 32766 units.
  // "line\n" is 5 units, so 6553 copies make 32765, and "li" fills the last two.
  struct Case {
    const char* what;
    std::string text, want;
  } cases[] = {
      {"40,000 letters", repeat("a", 40000), repeat("a", 32767)},
      {"exactly the limit", repeat("a", 32767), repeat("a", 32767)},
      {"one past the limit", repeat("a", 32768), repeat("a", 32767)},
      {"a pair that would pass the limit is left out whole", repeat("a", 32766) + emoji + "b",
       repeat("a", 32766)},
      {"a pair that ends at the limit is kept", repeat("a", 32765) + emoji + "b", repeat("a", 32765) + emoji},
      {"pairs only", repeat(emoji, 20000), repeat(emoji, 16383)},
      {"three-byte characters count once", repeat(euro, 32768), repeat(euro, 32767)},
      {"an escape counts as its character", repeat("&", 40000), repeat("&", 32767)},
      {"dropped characters count for nothing",
       repeat("\x07", 1000) + repeat("a", 32767) + "\xEF\xBF\xBE" + repeat("\x01", 10), repeat("a", 32767)},
      {"invalid bytes count as U+FFFD", repeat("\xFF", 40000), repeat(replacement, 32767)},
      {"line feeds count", repeat("line\n", 8000), repeat("line\n", 6553) + "li"},
  };
  // Each text goes into both the name and the street, so that two text columns of the same row are
  // checked.
  std::vector<Business> list;
  for (const auto& c : cases) {
    Business b = listing("DE", c.text);
    b.street = c.text;
    list.push_back(b);
  }
  json book;
  json parts = workbookParts(pointers(list), {}, &book);
  ASSERT_FALSE(parts.is_null());
  ASSERT_EQ(parts["sheets"].size(), 1u);
  const json& sheet = parts["sheets"][0];
  // maxUnits is the longest cell found anywhere in the sheet part.
  EXPECT_EQ(sheet["maxUnits"], 32767) << "no cell of the part is longer";
  ASSERT_EQ(sheet["column"].size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(sheet["column"][i], cases[i].want);
    ASSERT_FALSE(book.is_null());
    EXPECT_EQ(book[0]["rows"][i + 1][2], cases[i].want) << "what openpyxl reads";
    EXPECT_EQ(book[0]["rows"][i + 1][4], cases[i].want) << "every text column is cut alike";
  }

  // The CSV keeps every text whole.
  std::vector<Business> whole = {listing("DE", cases[0].text), listing("DE", repeat(emoji, 20000))};
  test::TempDir dir;
  test::writeFile(dir / "out.csv", csvOf(whole, "en"));
  json csv = test::readCSVWithPython(dir / "out.csv");
  ASSERT_EQ(csv["rows"].size(), 3u);
  EXPECT_EQ(csv["rows"][1][2], cases[0].text);
  EXPECT_EQ(csv["rows"][2][2], repeat(emoji, 20000));
}

// What the parts reader must see on every sheet of a workbook: the header row styled, frozen and
// filtered, no more rows than the limit, each cell in its own row.
void expectSheetFrame(const json& sheet, size_t maxRows) {
  SCOPED_TRACE(sheet["name"].get<std::string>());
  // rows includes the header row. The header cells all carry style "1". The pane is frozen below
  // row 1. The filter and its defined name span exactly the sheet's rows.
  const size_t rows = sheet["rows"];
  EXPECT_LE(rows, maxRows);
  EXPECT_TRUE(sheet["rowsInOrder"]);
  EXPECT_EQ(sheet["header"].get<std::vector<std::string>>(), kEnglishHeader);
  EXPECT_EQ(sheet["headerStyles"], json(std::vector<std::string>(kExportColumns, "1")));
  EXPECT_EQ(
      sheet["pane"],
      json({{"ySplit", "1"}, {"topLeftCell", "A2"}, {"activePane", "bottomLeft"}, {"state", "frozen"}}));
  EXPECT_EQ(sheet["autoFilter"], "A1:S" + std::to_string(rows));
  std::string quoted;
  // Any apostrophe in the name is doubled inside the quoted sheet reference.
  for (char c : sheet["name"].get<std::string>()) quoted += c == '\'' ? "''" : std::string(1, c);
  EXPECT_EQ(sheet["filterName"], "'" + quoted + "'!$A$1:$S$" + std::to_string(rows));
}

TEST(ExportXLSX, SheetsPastTheRowLimitGoOnOverFollowingSheets) {
  struct SheetWant {
    std::string name;
    std::string group;  // the country of its listings, "*" for the combined sheet
    size_t listings;
  };
  struct Case {
    const char* what;
    size_t maxRows;
    std::vector<std::string> countries;  // one listing each, in store order
    std::vector<SheetWant> want;
  } cases[] = {
      {"exactly full", 4, {"DE", "DE", "DE"}, {{"Germany", "DE", 3}}},
      {"one past", 4, {"DE", "DE", "DE", "DE"}, {{"Germany", "DE", 3}, {"Germany (2)", "DE", 1}}},
      {"three sheets",
       4,
       std::vector<std::string>(7, "DE"),
       {{"Germany", "DE", 3}, {"Germany (2)", "DE", 3}, {"Germany (3)", "DE", 1}}},
      {"the combined sheet and a country go on, each right after its first sheet",
       4,
       {"DE", "AT", "DE", "DE", "AT", "DE", "DE"},
       {{"All countries", "*", 3},
        {"All countries (2)", "*", 3},
        {"All countries (3)", "*", 1},
        {"Austria", "AT", 2},
        {"Germany", "DE", 3},
        {"Germany (2)", "DE", 2}}},
      {"a long name is shortened for its suffix",
       3,
       {"LI", "LI", "LI"},
       {{"Principality of Liechtenstein, ", "LI", 2}, {"Principality of Liechtenste (2)", "LI", 1}}},
      {"a name a continuation took moves a later sheet on",
       3,
       {"DE", "DE", "Germany (2)", "DE"},
       {{"All countries", "*", 2},
        {"All countries (2)", "*", 2},
        {"Germany", "DE", 2},
        {"Germany (2)", "DE", 1},
        {"Germany (2) (2)", "Germany (2)", 1}}},
      {"listings without a country", 3, {"", "", ""}, {{"Results", "", 2}, {"Results (2)", "", 1}}},
      {"a limit below two rows still puts one listing on each sheet",
       1,
       {"DE", "DE"},
       {{"Germany", "DE", 1}, {"Germany (2)", "DE", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Business> list;
    for (size_t i = 0; i < c.countries.size(); ++i)
      list.push_back(listing(c.countries[i], "listing " + std::to_string(i)));
    json book;
    // Only maxRows is set; every other option keeps the writer's default.
    const json parts = workbookParts(pointers(list), {.maxRows = c.maxRows}, &book);
    ASSERT_FALSE(parts.is_null());
    const json& sheets = parts["sheets"];
    ASSERT_EQ(sheets.size(), c.want.size());
    ASSERT_EQ(book.size(), c.want.size());
    // The names of a group are concatenated over its continuations, so the order is checked across
    // sheet boundaries.
    std::map<std::string, std::vector<std::string>> byGroup;  // names read, over continuations
    for (size_t j = 0; j < sheets.size(); ++j) {
      const SheetWant& w = c.want[j];
      EXPECT_EQ(sheets[j]["name"], w.name);
      EXPECT_EQ(sheets[j]["rows"], w.listings + 1);
      expectSheetFrame(sheets[j], std::max<size_t>(c.maxRows, 2));
      for (const auto& name : sheets[j]["column"]) byGroup[w.group].push_back(name);
      // openpyxl opens every sheet with its frozen header and filter.
      EXPECT_EQ(book[j]["name"], w.name);
      EXPECT_EQ(book[j]["freeze"], "A2");
      EXPECT_EQ(book[j]["filter"], "A1:S" + std::to_string(w.listings + 1));
      EXPECT_TRUE(book[j]["headerBold"]);
      EXPECT_EQ(book[j]["rows"].size(), w.listings + 1);
    }
    // Every listing once on each of its sheets, in store order.
    for (const auto& [group, names] : byGroup) {
      SCOPED_TRACE("group '" + group + "'");
      std::vector<std::string> want;
      for (const Business& b : list) {
        if (group == "*" || b.country == group) want.push_back(b.name);
      }
      EXPECT_EQ(names, want);
    }
  }
}

// Excel's own limit, with the writer's default options: a store one listing past what a sheet
// holds fills the first sheet to its last row, 1,048,576, and puts the last listing on a second.
TEST(ExportXLSX, ExcelsRowLimitByDefault) {
  // Few distinct listings, repeated in a cycle of a prime length: a lost, doubled or moved row
  // shifts every name after it.
  constexpr size_t kDistinct = 1009;
  // Exactly kExcelMaxRows listings, none with a country. With the header taking one row, the first
  // sheet holds kExcelMaxRows - 1 of them and the last listing spills onto the second.
  constexpr size_t kListings = kExcelMaxRows;
  std::vector<Business> distinct;
  for (size_t i = 0; i < kDistinct; ++i) {
    Business b;
    b.name = std::to_string(i);
    distinct.push_back(b);
  }
  std::vector<const Business*> rows(kListings);
  // Listing i is named i mod 1009. A cycle of prime length keeps the names from lining up with any
  // sheet boundary.
  for (size_t i = 0; i < kListings; ++i) rows[i] = &distinct[i % kDistinct];
  const json parts = workbookParts(rows, {});
  ASSERT_FALSE(parts.is_null());
  const json& sheets = parts["sheets"];
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[0]["name"], "Results");
  EXPECT_EQ(sheets[1]["name"], "Results (2)");
  EXPECT_EQ(sheets[0]["rows"], kExcelMaxRows);
  EXPECT_EQ(sheets[1]["rows"], 2);
  // at counts listings across both sheets. The first mismatch on a sheet stops checking that
  // sheet, which keeps the failure output short.
  size_t at = 0;
  for (const json& sheet : sheets) {
    expectSheetFrame(sheet, kExcelMaxRows);
    for (const json& name : sheet["column"]) {
      if (name != std::to_string(at % kDistinct)) {
        ADD_FAILURE() << sheet["name"] << ": listing " << at << " reads " << name;
        break;
      }
      ++at;
    }
  }
  // A total short of kListings means rows were lost at the end, even if every name that was read
  // matched.
  EXPECT_EQ(at, kListings);
}

}  // namespace
}  // namespace vnl
