// The page in a real browser: Debian's chromium, driven by playwright-core from tests/browser,
// against the real executable whose German directory is a local fake. This file starts the fake
// and the program, then runs the browser script, which drives the page and checks what a user
// sees; the program's own exit after the page's quit dialog is checked here.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "fetch/url.h"
#include "support/app_runner.h"
#include "support/fake_site.h"
#include "support/process.h"
#include "support/real_proxy.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using namespace std::chrono_literals;
using test::SeenRequest;

std::string base64(std::string_view in) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (size_t rest = in.size() - i; rest > 0) {
    unsigned v = (unsigned char)in[i] << 16 | (rest == 2 ? (unsigned char)in[i + 1] << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

constexpr int kListings = 150;

// Listing n of the fake German directory. Every tenth sits in München (the filter's accent case);
// listing 3 carries markup as its name, 4 a script address and 5 the program's own address as
// its web site, none of which may become markup or a link in the page.
std::string listing(int n, int appPort) {
  std::string name =
      n == 3 ? "&lt;img src=x onerror=&quot;window.pwned=1&quot;&gt;" : "Firma " + std::to_string(n);
  std::string site = "https://www.firma-" + std::to_string(n) + ".de/";
  if (n == 4) site = "javascript:window.pwned=2";
  if (n == 5) site = "http://127.0.0.1:" + std::to_string(appPort) + "/api/quit";
  std::string town = n % 10 == 0 ? "80331 München" : "10115 Berlin";
  std::string lead =
      n % 2 == 0 ? " data-lead=\"{&quot;email&quot;:&quot;info@firma-" + std::to_string(n) + ".de&quot;}\""
                 : "";
  return "<article class=\"mod mod-Treffer\" data-realid=\"id" + std::to_string(n) + "\"" + lead +
         "><h2 class=\"mod-Treffer__name\">" + name +
         "</h2><p class=\"d-inline-block mod-Treffer--besteBranche\">Zahnärzte</p>"
         "<div class=\"mod-AdresseKompakt__adress-text\">Hauptstraße " +
         std::to_string(n) + ", <span class=\"mod-AdresseKompakt__adress__ort\">" + town +
         "</span></div><a class=\"mod-TelefonnummerKompakt__phoneNumber\" href=\"#\">030 " +
         std::to_string(1000 + n) + "</a><button data-webseitelink=\"" + base64(site) +
         "\">Web</button></article>";
}

std::string listings(int first, int count, int appPort) {
  std::string out;
  for (int n = first; n < first + count; ++n) out += listing(n, appPort);
  return out;
}

// Every outside service of the program points at the fake, so nothing a test selects leaves the
// machine; the help page is set so the page's help link can be checked.
nlohmann::json endpointsFor(const std::string& url) {
  nlohmann::json e;
  for (const char* key :
       {"de_gelbeseiten", "at_herold", "fr_pagesjaunes", "no_gulesider", "se_eniro", "dk_krak", "be_pagesdor",
        "nl_goudengids", "lu_editus", "ch_searchch", "gr_vrisko", "lt_1551", "nominatim", "osm_site"}) {
    e[key] = url;
  }
  e["lv_zl"] = url + "/";
  e["overpass"] = {url + "/i1", url + "/i2", url + "/i3", url + "/i4"};
  e["help"] = "https://help.invalid/help.html";
  return e;
}

// "Zahnarzt" in Berlin: a first page of ten, then load-more blocks of ten; "Friseur" is blocked.
void serveBerlin(test::FakeSite& site, std::atomic<int>& appPort) {
  // "Zahnarzt" in Berlin: a first page of ten, then load-more blocks of ten; "Friseur" is blocked.
  site.on("GET", "/suche/zahnarzt/berlin", [&appPort](const SeenRequest&, httplib::Response& res) {
    res.set_content("<html><span id=\"loadMoreGesamtzahl\">" + std::to_string(kListings) + "</span>" +
                        listings(1, 10, appPort) + "</html>",
                    "text/html");
  });
  site.on("POST", "/ajaxsuche", [&appPort](const SeenRequest& r, httplib::Response& res) {
    const int from = std::stoi(parseQuery(r.body)["position"].at(0));
    const int n = std::max(0, std::min(10, kListings - from + 1));
    res.set_content(nlohmann::json{{"anzahlTreffer", n}, {"html", listings(from, n, appPort)}}.dump(),
                    "application/json");
  });
  site.on("GET", "/suche/friseur/berlin", test::answer(403, "<title>Access Denied</title>"));
}

// Runs one script of tests/browser against the program and returns its exit code; its output
// goes to this test's output.
int runScript(const std::string& script, int port, const std::map<std::string, std::string>& env = {},
              std::chrono::seconds limit = 150s) {
  const std::filesystem::path shots = std::filesystem::path(VNL_BUILD_DIR) / "browser-shots";
  std::filesystem::create_directories(shots);
  test::TempDir work;
  test::Process node(
      VNL_NODE, {std::string(VNL_SOURCE_DIR) + "/tests/browser/" + script},
      [&] {
        auto all = env;
        all["VNL_PORT"] = std::to_string(port);
        all["VNL_SHOTS"] = shots.string();
        return all;
      }(),
      work.path());
  int code = node.wait(limit);
  std::string out = node.stdoutText() + node.stderrText();
  EXPECT_EQ(code, 0) << out;
  std::cout << out;
  return code;
}

TEST(BrowserE2E, PageDrivesTheProgram) {
  std::atomic<int> appPort{0};
  test::FakeSite site;
  serveBerlin(site, appPort);
  // A results file edited by hand whose only listing does not read: the page starts empty and
  // its log tells that one listing was left out.
  test::AppRunner app(endpointsFor(site.url()),
                      {{"resultats.json", R"([{"key": "de_gelbeseiten:typed", "reviews": "5"}])"}});
  ASSERT_TRUE(app.up());
  appPort = app.port();
  int code = runScript("page_test.mjs", app.port());
  // The script ends with the quit dialog: the program must end by itself, in order.
  if (code == 0) {
    EXPECT_EQ(app.waitExit(10s), 0);
  }
}

// A store of 100,000 results from an earlier run, then a job adding to it: the script reports the
// first load and the poll-and-render cycle and checks that the table holds one page.
TEST(BrowserE2E, PageWithManyResults) {
  std::string saved = "[";
  for (int i = 0; i < 100000; ++i) {
    if (i > 0) saved += ',';
    std::string n = std::to_string(i);
    saved += R"({"key":"de_gelbeseiten:s)" + n +
             R"(","source":"de_gelbeseiten","country":"DE","name":"Betrieb )" + n +
             R"(","category":"Zahnärzte","street":"Lindenweg )" + n +
             R"(","zip":"10115","city":"Berlin","phone":"040 )" + n + R"(","keyword":"Zahnarzt"})";
  }
  saved += "]";
  std::atomic<int> appPort{0};
  test::FakeSite site;
  serveBerlin(site, appPort);
  test::AppRunner app(endpointsFor(site.url()), {{"resultats.json", saved}});
  ASSERT_TRUE(app.up());
  appPort = app.port();
  runScript("scale_test.mjs", app.port());
}

// Stored results for the work-flow script: names with and without accents in a mixed order, and
// ratings whose text order differs from their number order ("10" before "9" as text).
std::string workResults() {
  const char* names[] = {"Zahnarztpraxis", "Ärztehaus", "Bäckerei", "baumann",
                         "Ölmühle",        "Zeta",      "Éclair",   "Adler"};
  const char* ratings[] = {"0", "4.5", "10", "9", "2"};
  std::string out = "[";
  for (int i = 0; i < 250; ++i) {
    if (i > 0) out += ',';
    std::string n = std::to_string(i);
    out += R"({"key":"de_gelbeseiten:w)" + n + R"(","source":"de_gelbeseiten","country":"DE","name":")" +
           names[i % 8] + " " + n + R"(","category":"Zahnärzte","street":"Ringstraße )" + n +
           R"(","zip":"10115","city":"Berlin","phone":"030 )" + std::to_string(500000 + i) +
           R"(","email":"mail)" + n + R"(@example.invalid","rating":)" + ratings[i % 5] + R"(,"reviews":)" +
           std::to_string(i % 5 == 0 ? 0 : i) + R"(,"keyword":"Zahnarzt"})";
  }
  return out + "]";
}

// A day's work with the page: 250 stored results, a job adding 150, every notice bar of the
// maker's service shown. The script checks selection, sorting, filtered exports, refusals in the
// interface language, the layout at laptop sizes in all languages, keyboard use and accessibility.
TEST(BrowserE2E, PageForRealWork) {
  std::atomic<int> appPort{0};
  test::FakeSite site;
  serveBerlin(site, appPort);
  test::FakeSite maker;
  maker.on("GET", "/version.json",
           test::answer(200, R"({"version": "1.9.2", "url": "https://maker.invalid/Varnolist-1.9.2.zip",
                                 "notice": {"en": "Maintenance tonight between 22:00 and 23:00.",
                                            "de": "Wartung heute Nacht zwischen 22:00 und 23:00 Uhr."}})"));
  maker.on("GET", "/sheet",
           test::answer(200,
                        "type,lang,text,url\ndonate,*,,https://pay.invalid/sheet\n"
                        "partner,*,Partner offer,https://partner.invalid/all\n"));
  maker.on("GET", "/counter.csv", test::answer(200, "DE,1234\nAT,20\nFR,12\n"));
  maker.on("POST", "/stats.php", test::answer(200, "ok"));
  nlohmann::json endpoints = endpointsFor(site.url());
  endpoints["version"] = maker.url() + "/version.json";
  endpoints["promo"] = maker.url() + "/sheet";
  endpoints["counter"] = maker.url() + "/counter.csv";
  endpoints["stats"] = maker.url() + "/stats.php";
  test::AppRunner app(endpoints,
                      {{"resultats.json", workResults()}, {"config.json", R"({"lastExit": "x"})"}});
  ASSERT_TRUE(app.up());
  appPort = app.port();
  runScript("work_test.mjs", app.port(), {}, 600s);
}

// The maker's service in the page: the fake maker's version document, promotions table, counter
// and statistics endpoint, after a run that did not end through the page (the donation reminder
// is due). The script checks every bar, box and chip; here, what the page's answers stored.
TEST(BrowserE2E, ServiceNoticesInThePage) {
  test::FakeSite maker;
  maker.on("GET", "/version.json",
           test::answer(200, R"({"version": "1.9.2", "url": "https://maker.invalid/Varnolist-1.9.2.zip",
                                 "notice": {"en": "Maintenance <b>tonight</b>", "de": "Wartung"}})"));
  maker.on(
      "GET", "/sheet",
      test::answer(
          200,
          "type,lang,text,url\n"
          "partner,*,\"Ads <img src=x onerror=\"\"window.pwned=1\"\"> for all\",https://partner.invalid/all\n"
          "partner,de,Werbung auf Deutsch,https://partner.invalid/de\n"
          "donate,*,,https://pay.invalid/sheet\n"));
  maker.on(
      "GET", "/counter.csv",
      test::answer(
          200,
          "DE,1234\nAT,20\nUS,15\nFR,12\nCH,10\nIT,9\nES,7\nNL,6\nBE,5\nPL,4\nSE,3\nDK,2\nNO,1\nFI,1\n"));
  maker.on("POST", "/stats.php", test::answer(200, "ok"));
  nlohmann::json endpoints = {{"version", maker.url() + "/version.json"},
                              {"promo", maker.url() + "/sheet"},
                              {"counter", maker.url() + "/counter.csv"},
                              {"stats", maker.url() + "/stats.php"},
                              {"donate", "https://pay.invalid/builtin"}};
  test::AppRunner app(endpoints, {{"config.json", R"({"lastExit": "x"})"}});
  ASSERT_TRUE(app.up());
  runScript("service_test.mjs", app.port(), {{"VNL_SCENARIO", "notices"}});
  std::string config = test::readFile(app.folder() / "config.json");
  EXPECT_NE(config.find("\"stats\": \"yes\""), std::string::npos) << config;
  EXPECT_NE(config.find("\"donReminded\": "), std::string::npos) << config;
  size_t reports = 0;
  for (const auto& r : maker.requests()) reports += r.path == "/stats.php";
  EXPECT_EQ(reports, 1u);
}

TEST(BrowserE2E, ServiceEndOfLifeBlocksStarting) {
  test::FakeSite maker;
  maker.on("GET", "/version.json",
           test::answer(200, R"({"version": "2.0", "url": "http://maker.invalid/x.zip",
                                 "endOfLife": {"fr": "Fin.", "en": "This version has reached its end."}})"));
  test::AppRunner app(nlohmann::json{{"version", maker.url() + "/version.json"}});
  ASSERT_TRUE(app.up());
  runScript("service_test.mjs", app.port(), {{"VNL_SCENARIO", "blocking"}});
}

// An end of life that gives no text (here true; a number or a language map without the page's
// language alike) must still block starting, with a text and the way out.
TEST(BrowserE2E, ServiceEndOfLifeWithoutTextBlocksStarting) {
  test::FakeSite maker;
  maker.on(
      "GET", "/version.json",
      test::answer(200, R"({"version": "2.0", "url": "https://maker.invalid/new.zip", "endOfLife": true})"));
  test::AppRunner app(nlohmann::json{{"version", maker.url() + "/version.json"}});
  ASSERT_TRUE(app.up());
  runScript("service_test.mjs", app.port(), {{"VNL_SCENARIO", "eol-without-text"}});
}

// The Network group: a proxy set, tested, kept and forgotten in the page, against a real tinyproxy
// with basic authentication. The OpenStreetMap site that the program's test fetches has a name that
// only the proxy resolves, so a test that succeeds went through it.
TEST(BrowserE2E, ProxySetOnThePage) {
  test::FakeSite osm;
  osm.on("GET", "/", test::answer(200, "<html>OpenStreetMap</html>"));
  const std::string osmHost = "osm.proxied.invalid:" + std::to_string(osm.port());
  test::RealProxy proxy(test::RealProxy::kTinyproxy, {{"osm.proxied.invalid", "127.0.0.1"}}, "anna", "pw-1");
  ASSERT_TRUE(proxy.up()) << proxy.problem();
  nlohmann::json endpoints = endpointsFor(osm.url());
  endpoints["osm_site"] = "http://" + osmHost;
  test::AppRunner app(endpoints, {{"config.json", R"({"lang": "en", "stats": "no"})"}});
  ASSERT_TRUE(app.up());
  runScript("proxy_test.mjs", app.port(),
            {{"VNL_CONFIG", (app.folder().path() / "config.json").string()},
             {"VNL_PROXY", proxy.url()},
             {"VNL_PROXY_USER", "anna"},
             {"VNL_PROXY_PASSWORD", "pw-1"}});
  EXPECT_NE(proxy.log().find(osmHost), std::string::npos) << proxy.log();
  size_t reached = 0;
  for (const auto& r : osm.requests()) reached += r.path == "/";
  EXPECT_GE(reached, 2u) << "the page's two successful tests";
}

}  // namespace
}  // namespace vnl
