// The export links of the page through the real executable: both formats download with their
// content type and file name, from an empty store and after a job, and real readers open them.
#include <gtest/gtest.h>
#include <httplib.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/app_runner.h"
#include "support/fake_directories.h"
#include "support/readers.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using nlohmann::json;

struct Download {
  std::string type, disposition, body;
};

Download download(int port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30, 0);
  auto res = client.Get(path.c_str());
  if (!res) {
    ADD_FAILURE() << path << ": no reply";
    return {};
  }
  EXPECT_EQ(res->status, 200) << path;
  return {res->get_header_value("Content-Type"), res->get_header_value("Content-Disposition"), res->body};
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

}  // namespace
}  // namespace vnl
