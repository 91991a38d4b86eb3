// The export links of the page through the real executable: both formats download with their
// content type and file name, from an empty store and after a job, and real readers open them.
#include <gtest/gtest.h>
#include <httplib.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/business.h"
#include "support/app_runner.h"
#include "support/fake_directories.h"
#include "support/fake_site.h"
#include "support/readers.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using nlohmann::json;

struct Download {
  std::string type, disposition, body;
};

// Downloads as the browser does, which accepts compressed replies: the file comes as it is written
// all the same (compressing it on the loopback costs far more time than it saves).
Download download(int port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30, 0);
  auto res = client.Get(path.c_str(), {{"Accept-Encoding", "gzip, deflate, br, zstd"}});
  if (!res) {
    ADD_FAILURE() << path << ": no reply";
    return {};
  }
  EXPECT_EQ(res->status, 200) << path;
  EXPECT_FALSE(res->has_header("Content-Encoding"))
      << path << ": " << res->get_header_value("Content-Encoding");
  return {res->get_header_value("Content-Type"), res->get_header_value("Content-Disposition"), res->body};
}

// Every byte but letters and digits as %XX, as the page's encodeURIComponent leaves it or more.
std::string percentEncoded(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += "0123456789ABCDEF"[c >> 4];
      out += "0123456789ABCDEF"[c & 15];
    }
  }
  return out;
}

void expectFileName(const std::string& disposition, const std::string& extension) {
  EXPECT_TRUE(RE2::FullMatch(
      disposition, R"(attachment; filename="varnolist_\d{4}-\d\d-\d\d_\d\d-\d\d\.)" + extension + "\""))
      << disposition;
}

TEST(ExportApp, BothFormatsDownloadFromAnEmptyStoreAndAfterAJob) {
  auto site = test::fakeDirectory("de_gelbeseiten");
  site->serveListings(10);
  test::AppRunner app(json{{"de_gelbeseiten", site->site().url()}});
  ASSERT_TRUE(app.up());
  test::TempDir dir;

  Download csv = download(app.port(), "/api/export?fmt=csv&lang=en");
  EXPECT_EQ(csv.type, "text/csv; charset=utf-8");
  expectFileName(csv.disposition, "csv");
  test::writeFile(dir / "empty.csv", csv.body);
  json read = test::readCSVWithPython(dir / "empty.csv");
  ASSERT_FALSE(read.is_null());
  ASSERT_EQ(read["rows"].size(), 1u);
  EXPECT_EQ(read["rows"][0][18], "Searched location");

  Download xlsx = download(app.port(), "/api/export?fmt=xlsx");
  EXPECT_EQ(xlsx.type, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  expectFileName(xlsx.disposition, "xlsx");
  test::writeFile(dir / "empty.xlsx", xlsx.body);
  json book = test::readWorkbookWithOpenpyxl(dir / "empty.xlsx");
  ASSERT_EQ(book.size(), 1u);
  EXPECT_EQ(book[0]["name"], "Results");

  auto state =
      app.runJob({{"sources", {"de_gelbeseiten"}}, {"keywords", {"Zahnarzt"}}, {"locations", {"Berlin"}}});
  ASSERT_FALSE(state.is_null());
  ASSERT_EQ(state["total"], 10);

  // Any format but "xlsx" is the CSV, its headers in the language asked for (English for an
  // unknown one).
  struct Csv {
    const char *path, *nameHeader;
  } csvs[] = {{"/api/export?fmt=csv&lang=fr", "Nom"},
              {"/api/export?lang=de", "Name"},
              {"/api/export?fmt=XLSX&lang=el", "Επωνυμία"},
              {"/api/export?fmt=csv&lang=xx", "Name"}};
  for (const auto& [path, nameHeader] : csvs) {
    SCOPED_TRACE(path);
    csv = download(app.port(), path);
    EXPECT_EQ(csv.type, "text/csv; charset=utf-8");
    expectFileName(csv.disposition, "csv");
    test::writeFile(dir / "job.csv", csv.body);
    read = test::readCSVWithPython(dir / "job.csv");
    ASSERT_FALSE(read.is_null());
    ASSERT_EQ(read["rows"].size(), 11u);
    EXPECT_EQ(read["rows"][0][2], nameHeader);
    EXPECT_EQ(read["rows"][1][0], "DE");
    EXPECT_EQ(read["rows"][1][2], "Firma 1");
    EXPECT_EQ(read["rows"][10][17], "Zahnarzt");
  }
  struct Lang {
    const char* code;
    const char *sheet, *nameHeader;
  } langs[] = {{"en", "Germany", "Name"},
               {"de", "Deutschland", "Name"},
               {"fr", "Allemagne", "Nom"},
               {"el", "Γερμανία", "Επωνυμία"},
               {"tr", "Germany", "Name"}};
  for (const auto& lang : langs) {
    SCOPED_TRACE(lang.code);
    xlsx = download(app.port(), std::string("/api/export?fmt=xlsx&lang=") + lang.code);
    test::writeFile(dir / "job.xlsx", xlsx.body);
    std::string unzip;
    EXPECT_EQ(test::unzipTest(dir / "job.xlsx", &unzip), 0) << unzip;
    book = test::readWorkbookWithOpenpyxl(dir / "job.xlsx");
    ASSERT_EQ(book.size(), 1u) << "one country, no combined sheet";
    EXPECT_EQ(book[0]["name"], lang.sheet);
    EXPECT_EQ(book[0]["rows"][0][2], lang.nameHeader);
    ASSERT_EQ(book[0]["rows"].size(), 11u);
    EXPECT_EQ(book[0]["rows"][10][2], "Firma 10");
  }
}

// A hostile directory page: listings whose texts carry markup, script and spreadsheet formulas.
// The program stores them as text, and both exports give each one back as the same plain text:
// the CSV as read by Python's csv module, the workbook as text cells (never formulas) in openpyxl.
TEST(ExportApp, MarkupScriptAndFormulasFromAHostilePageExportAsPlainText) {
  struct Hostile {
    const char *nameHTML, *categoryHTML, *website;
  } hostile[] = {
      {"&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;", "&lt;b onmouseover=alert(1)&gt;Zahnärzte&lt;/b&gt;",
       "http://evil.example/\"><script>alert(1)</script>"},
      {"=HYPERLINK(&quot;http://evil.example/&quot;;&quot;klick&quot;)", "@SUM(1+1)*cmd|' /C calc'!A0",
       "=1+2"},
      {"&lt;img src=x onerror=alert(2)&gt; &amp; Söhne", "-2+3+cmd|' /C calc'!A0", "javascript:alert(3)"},
  };
  auto b64 = [](std::string_view in) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
      unsigned v = static_cast<unsigned char>(in[i]) << 16;
      if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
      if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
      out += k[(v >> 18) & 63];
      out += k[(v >> 12) & 63];
      out += i + 1 < in.size() ? k[(v >> 6) & 63] : '=';
      out += i + 2 < in.size() ? k[v & 63] : '=';
    }
    return out;
  };
  std::string page = "<html><span id=\"loadMoreGesamtzahl\">3</span>";
  int n = 0;
  for (const auto& h : hostile) {
    ++n;
    page += "<article class=\"mod mod-Treffer\" data-realid=\"id" + std::to_string(n) +
            "\"><h2 class=\"mod-Treffer__name\">" + h.nameHTML +
            "</h2><p class=\"d-inline-block mod-Treffer--besteBranche\">" + h.categoryHTML +
            "</p><div class=\"mod-AdresseKompakt__adress-text\">Hauptstraße " + std::to_string(n) +
            ", <span class=\"mod-AdresseKompakt__adress__ort\">10115 Berlin</span></div>"
            "<a class=\"mod-TelefonnummerKompakt__phoneNumber\" href=\"#\">030 100" + std::to_string(n) +
            "</a><button data-webseitelink=\"" + b64(h.website) + "\">Web</button></article>";
  }
  page += "</html>";
  test::FakeSite site;
  site.on("GET", "/suche/zahnarzt/berlin", test::answer(200, page, {{"Content-Type", "text/html"}}));
  test::AppRunner app(json{{"de_gelbeseiten", site.url()}});
  ASSERT_TRUE(app.up());
  auto state =
      app.runJob({{"sources", {"de_gelbeseiten"}}, {"keywords", {"Zahnarzt"}}, {"locations", {"Berlin"}}});
  ASSERT_FALSE(state.is_null());
  ASSERT_EQ(state["total"], 3);
  std::vector<std::string> names;
  for (const auto& row : state["changed"]) names.push_back(row["name"]);
  ASSERT_EQ(names, (std::vector<std::string>{"<script>alert('x')</script>",
                                            "=HYPERLINK(\"http://evil.example/\";\"klick\")",
                                            "<img src=x onerror=alert(2)> & Söhne"}));

  test::TempDir dir;
  test::writeFile(dir / "hostile.csv", download(app.port(), "/api/export?fmt=csv&lang=en").body);
  test::writeFile(dir / "hostile.xlsx", download(app.port(), "/api/export?fmt=xlsx&lang=en").body);
  json csv = test::readCSVWithPython(dir / "hostile.csv");
  json book = test::readWorkbookWithOpenpyxl(dir / "hostile.xlsx");
  ASSERT_EQ(csv["rows"].size(), 4u);
  ASSERT_EQ(book.size(), 1u);
  ASSERT_EQ(book[0]["rows"].size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("listing " + std::to_string(i + 1));
    const json& stored = state["changed"][i];
    const json& line = csv["rows"][i + 1];
    const json& cells = book[0]["rows"][i + 1];
    const int columns[] = {2, 3, 11};  // name, category, web site
    const char* members[] = {"name", "category", "website"};
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(line[columns[c]], stored[members[c]]) << members[c];
      const json& cell = cells[columns[c]];
      EXPECT_EQ(cell.is_null() ? json("") : cell, stored[members[c]]) << members[c];
    }
    EXPECT_EQ(book[0]["types"][i + 1].get<std::string>().find_first_not_of("sn-"), std::string::npos)
        << "every text is a text cell, none a formula: " << book[0]["types"][i + 1];
  }
}

// The results the filter tests export: German, Austrian and Greek listings whose texts need the
// page's folding to be found, and one that names "Müller" only where the page does not search.
std::string filterResults() {
  auto listing = [](std::string key, std::string country, std::string name) {
    Business b;
    b.key = "de_gelbeseiten:" + key;
    b.source = "de_gelbeseiten";
    b.country = std::move(country);
    b.name = std::move(name);
    return b;
  };
  std::vector<Business> list;
  list.push_back(listing("1", "DE", "Zahnarztpraxis Müller"));
  list.back().category = "Zahnärzte";
  list.back().street = "Hauptstraße 1";
  list.back().zip = "10115";
  list.back().city = "Berlin";
  list.back().rating = 4.5;
  list.back().lat = 52.52;
  list.back().lon = 13.405;
  list.push_back(listing("2", "AT", "Apotheke am Markt"));
  list.back().district = "Müllerviertel";
  list.back().city = "Wien";
  list.push_back(listing("3", "DE", "Bäckerei Schulz, Filiale Nord"));
  list.back().street = "Müllerstraße 5";
  list.back().city = "Berlin";
  list.push_back(listing("4", "GR", "ΟΔΟΝΤΙΑΤΡΕΙΟ ΠΑΠΑΔΟΠΟΥΛΟΣ"));
  list.back().city = "Αθήνα";
  list.push_back(listing("5", "AT", "Zahnarzt Weiß"));
  list.back().city = "Graz";
  std::string json = "[";
  for (const auto& b : list) {
    if (json.size() > 1) json += ',';
    json += businessJSON(b);
  }
  return json + "]";
}

// The names of the listings a file holds, in its order: the CSV read by Python's csv module, the
// workbook's first sheet (the combined sheet when the listings come from several countries).
std::vector<std::string> exportedNames(const Download& file, const std::string& fmt) {
  test::TempDir dir;
  std::vector<std::string> names;
  const auto path = dir / (fmt == "xlsx" ? "export.xlsx" : "export.csv");
  test::writeFile(path, file.body);
  if (fmt == "xlsx") {
    const json book = test::readWorkbookWithOpenpyxl(path);
    if (book.is_null() || book.empty()) return {"(unreadable)"};
    for (size_t r = 1; r < book[0]["rows"].size(); ++r) names.push_back(book[0]["rows"][r][2]);
    return names;
  }
  const json read = test::readCSVWithPython(path, fmt == "csv-comma" ? ',' : ';');
  if (read.is_null()) return {"(unreadable)"};
  EXPECT_TRUE(read["bom"]);
  for (size_t r = 1; r < read["rows"].size(); ++r) names.push_back(read["rows"][r][2]);
  return names;
}

// The page sends its filter text along with the export links: each format holds exactly the
// listings the page shows under that filter, in store order.
TEST(ExportApp, TheFilterOfThePageSelectsTheExportedListings) {
  test::AppRunner app(nullptr, {{"resultats.json", filterResults()}});
  ASSERT_TRUE(app.up());
  const std::vector<std::string> all = {"Zahnarztpraxis Müller", "Apotheke am Markt",
                                        "Bäckerei Schulz, Filiale Nord", "ΟΔΟΝΤΙΑΤΡΕΙΟ ΠΑΠΑΔΟΠΟΥΛΟΣ",
                                        "Zahnarzt Weiß"};
  struct Case {
    const char* q;
    std::vector<std::string> want;
  } cases[] = {
      {"MÜLLER", {"Zahnarztpraxis Müller", "Bäckerei Schulz, Filiale Nord"}},  // not the district
      {"  zahnarzte\u00A0", {"Zahnarztpraxis Müller"}},
      {"10115 berlin", {"Zahnarztpraxis Müller"}},
      {"weiss", {"Zahnarzt Weiß"}},
      {"παπαδοπουλος", {"ΟΔΟΝΤΙΑΤΡΕΙΟ ΠΑΠΑΔΟΠΟΥΛΟΣ"}},
      {"zahnarzt", {"Zahnarztpraxis Müller", "Zahnarzt Weiß"}},
      {"nowhere", {}},
      {"", all},
      {" \u3000", all},
  };
  for (const auto& c : cases) {
    for (const std::string fmt : {"csv", "csv-comma", "xlsx"}) {
      const std::string path = "/api/export?fmt=" + fmt + "&lang=en&q=" + percentEncoded(c.q);
      SCOPED_TRACE(path);
      const Download file = download(app.port(), path);
      EXPECT_EQ(exportedNames(file, fmt), c.want);
    }
  }
  // Without the member, as the links were before the page sent its filter: everything.
  EXPECT_EQ(exportedNames(download(app.port(), "/api/export?fmt=csv&lang=en"), "csv"), all);
}

// fmt=csv-comma: the same file with "," between fields and "." as decimal point in every
// language, for programs that read only that form.
TEST(ExportApp, CommaSeparatedCSVKeepsTheDecimalPointInEveryLanguage) {
  test::AppRunner app(nullptr, {{"resultats.json", filterResults()}});
  ASSERT_TRUE(app.up());
  test::TempDir dir;
  for (const char* lang : {"de", "fr", "en", ""}) {
    SCOPED_TRACE(lang);
    const Download file = download(app.port(), std::string("/api/export?fmt=csv-comma&lang=") + lang);
    EXPECT_EQ(file.type, "text/csv; charset=utf-8");
    expectFileName(file.disposition, "csv");
    ASSERT_EQ(file.body.rfind("\xEF\xBB\xBF", 0), 0u) << "the byte-order mark";
    test::writeFile(dir / "comma.csv", file.body);
    const json read = test::readCSVWithPython(dir / "comma.csv", ',');
    ASSERT_FALSE(read.is_null());
    ASSERT_EQ(read["rows"].size(), 6u);
    ASSERT_EQ(read["rows"][1].size(), 19u);
    EXPECT_EQ(read["rows"][1][12], "4.5");
    EXPECT_EQ(read["rows"][1][14], "52.52");
    EXPECT_EQ(read["rows"][1][15], "13.405");
    EXPECT_EQ(read["rows"][3][2], "Bäckerei Schulz, Filiale Nord");
  }
  // The semicolon file of the same listings keeps its decimal comma outside English.
  const Download semicolon = download(app.port(), "/api/export?fmt=csv&lang=de");
  EXPECT_NE(semicolon.body.find(";4,5;"), std::string::npos);
  EXPECT_NE(semicolon.body.find(";Bäckerei Schulz, Filiale Nord;"), std::string::npos)
      << "a comma needs no quotes there";
}

// Files far larger than the pieces the reply is sent in, with one record larger than a piece by
// itself: every byte arrives, in order, in every format.
TEST(ExportApp, LargeFilesArriveWhole) {
  std::string results = "[";
  const std::string huge(300'000, 'x');
  for (int i = 0; i < 3000; ++i) {
    Business b;
    b.key = "de_gelbeseiten:" + std::to_string(i);
    b.source = "de_gelbeseiten";
    b.country = i % 2 == 0 ? "DE" : "AT";
    b.name = i == 1500 ? huge : "Firma " + std::to_string(i) + "; Müller & Söhne";
    b.street = "Hauptstraße " + std::to_string(i);
    b.rating = 4.5;
    if (i > 0) results += ',';
    results += businessJSON(b);
  }
  results += ']';
  test::AppRunner app(nullptr, {{"resultats.json", results}});
  ASSERT_TRUE(app.up());
  test::TempDir dir;
  for (const std::string fmt : {"csv", "csv-comma"}) {
    SCOPED_TRACE(fmt);
    const Download file = download(app.port(), "/api/export?lang=de&fmt=" + fmt);
    EXPECT_GT(file.body.size(), 512u * 1024);
    test::writeFile(dir / "large.csv", file.body);
    const json read = test::readCSVWithPython(dir / "large.csv", fmt == "csv" ? ';' : ',');
    ASSERT_FALSE(read.is_null());
    ASSERT_EQ(read["rows"].size(), 3001u);
    for (int i : {0, 1499, 1501, 2999}) {
      EXPECT_EQ(read["rows"][i + 1][2], "Firma " + std::to_string(i) + "; Müller & Söhne");
      EXPECT_EQ(read["rows"][i + 1][4], "Hauptstraße " + std::to_string(i));
    }
    EXPECT_EQ(read["rows"][1501][2], huge);
  }
  const Download book = download(app.port(), "/api/export?lang=en&fmt=xlsx");
  test::writeFile(dir / "large.xlsx", book.body);
  std::string unzip;
  EXPECT_EQ(test::unzipTest(dir / "large.xlsx", &unzip), 0) << unzip;
  const json sheets = test::readWorkbookWithOpenpyxl(dir / "large.xlsx");
  ASSERT_EQ(sheets.size(), 3u) << "all countries, Austria, Germany";
  ASSERT_EQ(sheets[0]["rows"].size(), 3001u);
  EXPECT_EQ(sheets[0]["rows"][3000][2], "Firma 2999; Müller & Söhne");
}

}  // namespace
}  // namespace vnl
