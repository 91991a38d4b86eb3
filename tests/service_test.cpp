// The maker's service link: the strict table reader, the version document and its comparison
// rules, the control record, promotions, the user counter and the usage report, each against a
// local fake of the maker's site.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "core/text.h"
#include "platform/crypto_random.h"
#include "service/counter.h"
#include "service/csv_table.h"
#include "service/promo.h"
#include "service/stats.h"
#include "service/update.h"
#include "support/fake_site.h"
#include "support/growth.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using nlohmann::ordered_json;
using test::answer;
using test::FakeSite;
using test::readFile;
using test::TempDir;
using test::writeFile;

using Table = std::vector<CSVRecord>;

TEST(CSVTable, QuotesLineEndsAndFieldCounts) {
  struct Case {
    const char* name;
    std::string text;
    Table want;
  } good[] = {
      {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"no final line end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"byte-order mark, CRLF", "\xEF\xBB\xBFtype,url\r\n1,2\r\n", {{"type", "url"}, {"1", "2"}}},
      {"blank lines anywhere", "\n\na,b\r\n\r\n\n1,2\n\n", {{"a", "b"}, {"1", "2"}}},
      {"quoted comma, line end and quote",
       "a,b\n\"x, \"\"y\"\"\",\"two\nlines\"\n",
       {{"a", "b"}, {"x, \"y\"", "two\nlines"}}},
      {"empty fields, trailing comma", "a,b,c\n,,\n1,,\n", {{"a", "b", "c"}, {"", "", ""}, {"1", "", ""}}},
      {"spaces kept", " a , b \n", {{" a ", " b "}}},
      {"empty quoted field", "\"\",x\n", {{"", "x"}}},
      {"nothing", "", {}},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.name);
    auto got = parseCSV(c.text);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
  struct Bad {
    const char* name;
    std::string text;
  } bad[] = {
      {"fewer fields than the first record", "a,b,c\n1,2\n"},
      {"more fields than the first record", "a\n1,2\n"},
      {"quote inside an unquoted field", "a,b\n1,x\"y\n"},
      {"text after a closing quote", "a,b\n\"1\"x,2\n"},
      {"quote that never closes", "a,b\n\"1,2\n3,4\n"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parseCSV(c.text).ok());
  }
}

TEST(Version, NewerVersionComparesNumbersPartByPart) {
  struct Case {
    const char *a, *b;
    bool newer;
  } cases[] = {
      {"1.10", "1.9.1", true},
      {"1.9.1", "1.9.1", false},
      {"1.9", "1.9.0", false},
      {"1.9.0", "1.9", false},
      {"1.9.2", "1.9.1", true},
      {"1.9.1", "1.9.2", false},
      {"1.9.1-beta", "1.9.1", false},
      {"1.9.2-beta", "1.9.1", true},
      {"2", "1.99.99", true},
      {"v2.0", "1.9.1", true},
      {"x", "0", false},
      {"1.a2b", "1.1", true},                // letters at the ends go
      {"1.2x3", "1.0", false},               // a letter inside: not a number, counts as 0
      {"99999999999999999999", "1", false},  // does not fit: counts as 0
      {"", "0.0.0", false},
      {"0.0.1", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(newerVersion(c.a, c.b), c.newer);
  }
}

TEST(Version, DocumentFormsGiveUpdateAndControl) {
  const std::string notes700(700, 'n');
  struct Case {
    const char* name;
    std::string body;
    bool packaged;
    std::optional<UpdateInfo> update;
    std::optional<std::string> controlURL;  // set when the document was readable
  } cases[] = {
      {"plain JSON", R"({"version": " v1.9.2 ", "url": "https://maker.example/get", "notes": "n"})", false,
       UpdateInfo{true, "1.9.2", "https://maker.example/get", "n"}, "https://maker.example/get"},
      {"store package", R"({"version": "v1.9.2", "url": "https://maker.example/get"})", true,
       UpdateInfo{false, "1.9.2", "https://maker.example/get", ""}, "https://maker.example/get"},
      {"same version", R"({"version": "1.9.1", "url": "https://m/x"})", false,
       UpdateInfo{false, "1.9.1", "https://m/x", ""}, "https://m/x"},
      {"http address", R"({"version": "2.0", "url": "http://maker.example/get"})", false, std::nullopt,
       "http://maker.example/get"},
      {"no version", R"({"url": "https://m/x"})", false, std::nullopt, "https://m/x"},
      {"release style",
       R"({"url": "https://top/", "tag_name": "v1.10", "html_url": "https://rel/page", "body": "b", "version": "9",
           "assets": [{"name": "setup.exe", "browser_download_url": "https://rel/a"},
                      {"name": "Portable.ZIP", "browser_download_url": "https://rel/b"},
                      {"name": "other.zip", "browser_download_url": "https://rel/c"}]})",
       false, UpdateInfo{true, "1.10", "https://rel/b", "b"}, "https://top/"},
      {"release without zip", R"({"tag_name": "1.9.5", "html_url": "https://rel/page", "assets": []})", false,
       UpdateInfo{true, "1.9.5", "https://rel/page", ""}, ""},
      {"long notes", R"({"version": "2.0", "url": "https://m/x", "notes": ")" + notes700 + "\"}", false,
       UpdateInfo{true, "2.0", "https://m/x", std::string(600, 'n') + "\u2026"}, "https://m/x"},
      {"CSV form", "\xEF\xBB\xBF Version ,URL,notes\r\n v1.9.3 , https://m/csv ,hello\r\n", false,
       UpdateInfo{true, "1.9.3", "https://m/csv", "hello"}, "https://m/csv"},
      {"CSV with a header only", "version,url,notes\n", false, std::nullopt, std::nullopt},
      {"JSON with a wrongly typed member falls to CSV and fails", R"({"version": 2})", false, std::nullopt,
       std::nullopt},
      {"a JSON list is no document", R"([1, 2])", false, std::nullopt, std::nullopt},
      {"neither", "<html>oops</html>", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VersionDocument doc = readVersionDocument(c.body, "1.9.1", c.packaged);
    EXPECT_EQ(doc.update, c.update);
    ASSERT_EQ(doc.control.has_value(), c.controlURL.has_value());
    if (doc.control) {
      EXPECT_EQ(doc.control->url, *c.controlURL);
    }
  }
  // A CSV document carries no control members, only its address.
  auto csv = readVersionDocument("version,url,minVersion\n1,https://m/x,9.0\n", "1.9.1", false);
  ASSERT_TRUE(csv.control);
  EXPECT_EQ(controlJSON(normaliseControl(*csv.control, "1.9.1")).dump(),
            R"({"tooOld":false,"url":"https://m/x"})");
  // Nesting far beyond any real document is refused, not written back recursively.
  std::string deep = R"({"notice": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(readVersionDocument(deep, "1.9.1", false).control);
  // 64 levels in all are read; one more is refused.
  auto nested = [](int levels) {
    return R"({"version":"2.0","notice": )" + std::string(levels - 1, '[') + std::string(levels - 1, ']') +
           "}";
  };
  EXPECT_TRUE(readVersionDocument(nested(64), "1.9.1", false).control);
  EXPECT_FALSE(readVersionDocument(nested(65), "1.9.1", false).control);
}

TEST(Version, DocumentReadsInLinearTime) {
  // Many objects in one list: a reader that rescans the enclosing list at every closing object
  // takes 16 times as long for four times the text. (Each with a text long enough that the whole
  // document is read, not refused as out of proportion to its size.)
  const std::string object = R"({"a":")" + std::string(150, 'x') + R"("},)";
  test::expectLinear(
      [&](size_t size) { return test::repeatedPage(R"({"version":"2.0","assets":[)", object, "{}]}", size); },
      [](std::string_view body) { readVersionDocument(body, "1.9.1", false); });
}

TEST(Version, ControlRecordRules) {
  auto control = [](const std::string& body) {
    auto doc = readVersionDocument(body, "1.9.1", false);
    EXPECT_TRUE(doc.control) << body;
    return controlJSON(normaliseControl(doc.control.value_or(Control{}), "1.9.1")).dump();
  };
  struct Case {
    const char* body;
    const char* reply;
  } cases[] = {
      {R"({"minVersion": " v2.0 "})", R"({"minVersion":"2.0","tooOld":true})"},
      {R"({"minVersion": "1.9.1"})", R"({"minVersion":"1.9.1","tooOld":false})"},
      {R"({"tooOld": true})", R"({"tooOld":false})"},
      {R"({"endOfLife": false, "notice": null})", R"({"tooOld":false})"},
      {R"({"endOfLife": "", "notice": ""})", R"({"tooOld":false})"},
      {R"({"endOfLife": null})", R"({"tooOld":false})"},
      {R"({"endOfLife": true})", R"({"endOfLife":true,"tooOld":false})"},
      {R"({"endOfLife": "Service ended"})", R"({"endOfLife":"Service ended","tooOld":false})"},
      {R"({"notice": {"fr": "Bonjour", "en": "<b>Hi</b>"}, "url": "http://m/x"})",
       R"({"notice":{"fr":"Bonjour","en":"\u003cb\u003eHi\u003c/b\u003e"},"tooOld":false,"url":"http://m/x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    std::string got = control(c.body);
    EXPECT_EQ(nlohmann::ordered_json::parse(got), nlohmann::ordered_json::parse(c.reply));
  }
}

TEST(Version, CheckStoresBothRecordsAndRefusalsComeInOrder) {
  FakeSite maker;
  UpdateCheck check(maker.url() + "/version.json", false);
  EXPECT_EQ(check.blockedReason(), "");

  // A status other than 200 stores nothing, whatever the body says.
  maker.on("GET", "/version.json",
           answer(503, R"({"version": "2.0", "url": "https://m/x", "endOfLife": true})"));
  check.checkForUpdate();
  EXPECT_EQ(check.currentUpdate(), UpdateInfo{});
  EXPECT_EQ(check.currentControl(), Control{});

  maker.on(
      "GET", "/version.json",
      answer(200,
             R"({"version": "2.0", "url": "https://m/x", "minVersion": "3", "endOfLife": {"en": "gone"}})"));
  check.checkForUpdate();
  ASSERT_EQ(maker.requestCount(), 2u);
  auto seen = maker.requests().back();
  EXPECT_EQ(seen.header("User-Agent"), "Varnolist/1.9.1");
  EXPECT_EQ(seen.header("Accept"), "application/json");
  EXPECT_EQ(check.currentUpdate(), (UpdateInfo{true, "2.0", "https://m/x", ""}));
  EXPECT_TRUE(check.currentControl().tooOld);
  EXPECT_EQ(check.blockedReason(), "eol");  // the end of life comes before the minimum version

  check.setControl(Control{"3", std::nullopt, std::nullopt, false, ""});
  EXPECT_EQ(check.blockedReason(), "too_old");
  check.setControl(Control{"1.9", std::nullopt, std::nullopt, true, ""});  // a stored tooOld is recomputed
  EXPECT_EQ(check.blockedReason(), "");

  // An empty address sends nothing.
  UpdateCheck off("", false);
  off.checkForUpdate();
  EXPECT_EQ(maker.requestCount(), 2u);
}

TEST(Promotions, TableRowsAndLanguageMerging) {
  std::string greek301;
  while (greek301.size() < 301) greek301 += "\xCE\xB1";  // α, two bytes
  greek301.resize(301);
  std::string csv =
      "Type,lang,TEXT,url,extra,url\n"
      "partner,*,All languages,x,,https://p/all\n"
      " Partner ,DE,Deutsch,x,,https://p/de\n"
      "partner,fr,Français,x,,http://p/fr\n"  // not https: dropped
      "partner,en," +
      greek301 +
      ",x,,https://p/en\n"             // 301 bytes: dropped
      "partner,el,,x,,https://p/el\n"  // no text: dropped
      "donate,,,x,,https://d/sheet\n"
      "donate,fr,Don,x,,https://d/fr\n";
  auto table = parseCSV(csv);
  ASSERT_TRUE(table.ok());
  auto rows = promoRows(*table);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1], (PromoItem{"partner", "de", "Deutsch", "https://p/de"}));

  Promotions promo("", "https://pay.example/donate");
  // Before (or without) a table: only the built-in donation link.
  EXPECT_EQ(promoJSON(promo.promoFor("de")).dump(),
            R"({"donate":{"Type":"donate","Lang":"*","Text":"","URL":"https://pay.example/donate"}})");
  promo.setRows(rows);
  struct Case {
    const char* lang;
    PromoItem partner, donate;
  } cases[] = {
      {"de", {"partner", "de", "Deutsch", "https://p/de"}, {"donate", "", "", "https://d/sheet"}},
      {"en", {"partner", "*", "All languages", "https://p/all"}, {"donate", "", "", "https://d/sheet"}},
      {"fr", {"partner", "*", "All languages", "https://p/all"}, {"donate", "fr", "Don", "https://d/fr"}},
      {"DE", {"partner", "*", "All languages", "https://p/all"}, {"donate", "", "", "https://d/sheet"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    auto got = promo.promoFor(c.lang);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got["partner"], c.partner);
    EXPECT_EQ(got["donate"], c.donate);
  }
  // A donation address that is not https is not offered.
  for (const char* address : {"http://pay.example/x", "HTTPS://pay.example/x", ""}) {
    SCOPED_TRACE(address);
    EXPECT_TRUE(Promotions("", address).promoFor("en").empty());
  }
}

TEST(Promotions, LoadKeepsTheListOnEveryFailure) {
  FakeSite maker;
  Promotions promo(maker.url() + "/sheet", "");
  const std::string good = "type,lang,text,url\npartner,*,Ad,https://p/1\n";
  maker.on("GET", "/sheet", answer(200, good));
  promo.loadPromo();
  ASSERT_EQ(promo.promoFor("en").size(), 1u);
  EXPECT_EQ(maker.requests()[0].header("User-Agent"), "Varnolist/1.9.1");

  struct Case {
    const char* name;
    int status;
    std::string body;
    size_t left;
  } cases[] = {
      {"field counts differ", 200, "type,lang,text,url\npartner,*,Other,https://p/2,extra\n", 1},
      {"header only", 200, "type,lang,text,url\n", 1},
      {"not reachable", 0, "", 1},
      // The status is not looked at: an error page that reads as a table replaces the list.
      {"error page with two records", 500, "error\nsorry\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.status == 0) {
      Promotions unreachable("http://127.0.0.1:1/sheet", "");
      unreachable.setRows({{"partner", "*", "Ad", "https://p/1"}});
      unreachable.loadPromo();
      EXPECT_EQ(unreachable.promoFor("en").size(), c.left);
      continue;
    }
    maker.on("GET", "/sheet", answer(c.status, c.body));
    promo.loadPromo();
    EXPECT_EQ(promo.promoFor("en").size(), c.left);
  }
}

TEST(Counter, RowsAndTheReadCap) {
  auto table = parseCSV("country,users\nde,1 234\nAT,56\nAUT,999\nfr,\nIT,0\n");
  ASSERT_TRUE(table.ok());
  EXPECT_EQ(counterRows(*table), (std::vector<CountryCount>{{"DE", 1234}, {"AT", 56}, {"IT", 0}}));
  // A first record that counts 0 is a header; later ones with 0 are rows.
  EXPECT_EQ(counterRows({{"cc", "0"}, {"SE", "0"}}), (std::vector<CountryCount>{{"SE", 0}}));
  EXPECT_EQ(counterRows({{"DE"}}), std::vector<CountryCount>{});
  EXPECT_EQ(counterJSON({}), nullptr);
  EXPECT_EQ(counterJSON({{"DE", 3}}).dump(), R"([{"country":"DE","users":3}])");

  // Only the first MiB of the table is read: its first 1,048,576 bytes are whole records, and a
  // record of another field count after them would make the table unreadable. (Records of 32
  // bytes: a megabyte of records as short as "DE,1" would take more memory than a table of its
  // size may.)
  FakeSite maker;
  std::string body;
  const std::string zeros(26, '0');
  for (int i = 0; i < 32767; ++i) body += "DE," + zeros + "01\n";
  body += "AT," + zeros + "12\n";
  ASSERT_EQ(body.size(), 1048576u);
  body += "broken record\n";
  maker.on("GET", "/counter.csv", answer(200, body));
  UserCounter counter(maker.url() + "/counter.csv");
  counter.loadCounter();
  auto rows = counter.counterSnapshot();
  ASSERT_EQ(rows.size(), 32768u);
  EXPECT_EQ(rows.front(), (CountryCount{"AT", 12}));

  // A failed download keeps the list: a table that does not read, and an error page that would
  // read as a table without rows.
  maker.on("GET", "/counter.csv", answer(200, "a,b\nc\n"));
  counter.loadCounter();
  EXPECT_EQ(counter.counterSnapshot().size(), 32768u);
  for (int status : {500, 503, 404}) {
    maker.on("GET", "/counter.csv", answer(status, "error\nsorry\n"));
    counter.loadCounter();
    EXPECT_EQ(counter.counterSnapshot().size(), 32768u) << status;
  }
}

TEST(Stats, MainModeSendsOnlyTheCountryOnceADay) {
  FakeSite maker;
  maker.on("POST", "/stats.php", answer(200, "ok"));
  TempDir dir;
  StatsSettings s{maker.url() + "/stats.php", "", "", "", "", ""};
  struct Case {
    const char* country;
    const char* body;
  } cases[] = {{"DE", "cc=DE"}, {"de", "cc=DE"}, {"", "cc=XX"}, {"DEU", "cc=XX"}};
  int day = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.country);
    std::string today = "2030-01-0" + std::to_string(day++);
    EXPECT_TRUE(sendStatsOn(s, dir.path(), "fr", today, c.country));
    auto seen = maker.requests().back();
    EXPECT_EQ(seen.body, c.body);
    EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen.header("User-Agent"), "Varnolist/1.9.1");
    EXPECT_EQ(readFile(dir / kStatsDayFile), today);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / kInstallIdFile));

  // The same day again sends nothing; the marker is compared trimmed.
  size_t sent = maker.requestCount();
  writeFile(dir / kStatsDayFile, "2030-02-01\n");
  EXPECT_FALSE(sendStatsOn(s, dir.path(), "fr", "2030-02-01", "DE"));
  EXPECT_EQ(maker.requestCount(), sent);

  // A refused report leaves the marker, so the next start tries again.
  maker.on("POST", "/stats.php", answer(500, "down"));
  EXPECT_FALSE(sendStatsOn(s, dir.path(), "fr", "2030-02-02", "DE"));
  EXPECT_EQ(maker.requestCount(), sent + 1);
  EXPECT_EQ(readFile(dir / kStatsDayFile), "2030-02-01\n");
  maker.on("POST", "/stats.php", answer(302, ""));  // below 400 counts as accepted
  EXPECT_TRUE(sendStatsOn(s, dir.path(), "fr", "2030-02-02", "DE"));
  EXPECT_EQ(readFile(dir / kStatsDayFile), "2030-02-02");

  // Without an endpoint nothing is sent.
  EXPECT_FALSE(sendStatsOn(StatsSettings{}, dir.path(), "fr", "2030-03-01", "DE"));
  EXPECT_FALSE((StatsSettings{"", maker.url(), "", "", "", ""}).available());  // a form needs its id field
}

TEST(Stats, AlternativeFormCarriesTheInstallId) {
  FakeSite maker;
  maker.on("POST", "/form", answer(200, ""));
  TempDir dir;
  StatsSettings s{"", maker.url() + "/form", "entry.1", "entry.2", "entry.3", "entry.4"};
  ASSERT_TRUE(s.available());
  EXPECT_TRUE(sendStatsOn(s, dir.path(), "de", "2030-01-01", "at"));
  std::string id = readFile(dir / kInstallIdFile);
  EXPECT_TRUE(RE2::FullMatch(id, "[0-9a-f]{16}")) << id;
  EXPECT_EQ(maker.requests().back().body,
            "entry.1=" + id + "&entry.2=1.9.1&entry.3=at&entry.4=de");  // the country as given

  // Optional fields that are not named are not sent.
  StatsSettings bare{"", maker.url() + "/form", "id", "", "", ""};
  EXPECT_TRUE(sendStatsOn(bare, dir.path(), "de", "2030-01-02", "AT"));
  EXPECT_EQ(maker.requests().back().body, "id=" + id);
}

TEST(Stats, InstallIdIsKeptOrReplacedAndRandom) {
  TempDir a, b;
  std::string first = installID(a.path());
  EXPECT_EQ(installID(a.path()), first);
  EXPECT_NE(installID(b.path()), first);
  struct Case {
    const char* name;
    std::string content;
    bool kept;
  } cases[] = {
      {"16 bytes", "0123456789abcdef", true},
      {"more, with a line end", "  my-own-identity-value\n", true},
      {"15 bytes", "0123456789abcde", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir / kInstallIdFile, c.content);
    std::string id = installID(dir.path());
    if (c.kept) {
      EXPECT_EQ(id, std::string(trimSpace(c.content)));
    } else {
      EXPECT_TRUE(RE2::FullMatch(id, "[0-9a-f]{16}")) << id;
      EXPECT_EQ(readFile(dir / kInstallIdFile), id);
    }
  }
  // The random source gives fresh bytes on every draw.
  std::set<std::string> draws;
  for (int i = 0; i < 8; ++i) {
    std::string bytes(16, '\0');
    ASSERT_TRUE(cryptoRandom(bytes.data(), bytes.size()));
    draws.insert(bytes);
  }
  EXPECT_EQ(draws.size(), 8u);
}

}  // namespace
}  // namespace vnl
