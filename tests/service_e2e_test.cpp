// The maker's service through the real executable: its version document, promotions, counter and
// statistics endpoints are fakes on 127.0.0.1 named in the endpoints file, and with the build's
// default (empty) addresses a whole run contacts nothing outside at all.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <re2/re2.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <nlohmann/json.hpp>
#include <thread>

#include "build_settings.h"
#include "support/app_runner.h"
#include "support/fake_directories.h"
#include "support/fake_site.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::answer;
using test::AppRunner;
using test::FakeSite;
using test::readFile;

// Polls path until pred holds for its JSON reply; the last reply either way.
json waitFor(AppRunner& app, const std::string& path, const std::function<bool(const json&)>& pred,
             std::chrono::milliseconds timeout = 15s) {
  // The deadline is taken before the first request, so a slow reply still counts against the
  // timeout.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  json v;
  do {
    // With exceptions off, a reply that is not JSON, such as one sent while the service is still
    // starting, parses as discarded and is polled again rather than thrown.
    v = json::parse(app.get(path).body, nullptr, false);
    if (!v.is_discarded() && pred(v)) return v;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  // ADD_FAILURE rather than a fatal assertion: the caller still gets the last reply and can
  // compare it, which shows what the service said instead.
  ADD_FAILURE() << path << " never gave the expected reply; last: " << v.dump();
  return v;
}

// Returns true once the fake has seen at least n requests. It returns false if the deadline passes
// first, so callers decide whether that is fatal.
bool waitRequests(const FakeSite& site, size_t n, std::chrono::milliseconds timeout = 15s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (site.requestCount() < n && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  return site.requestCount() >= n;
}

// Builds the local date in the YYYY-MM-DD form that the tests compare with the .stats-day marker.
// localtime_r avoids the shared buffer of localtime.
std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &t);
  return buf;
}

TEST(ServiceApp, NoticesPromotionsAndCounterFromTheMakersSite) {
  FakeSite maker;
  // v1.9.2 is newer than the running 1.9.1, so an update is offered, and the notes carry markup
  // that must come back escaped.
  maker.on("GET", "/version.json",
           answer(200, R"({"version": "v1.9.2", "url": "https://maker.example/get", "notes": "<b>Faster</b>",
                           "minVersion": "1.0", "notice": {"en": "Maintenance tonight", "de": "Wartung"}})"));
  // The second partner row's type is written "Partner", and the en row's address is http. The
  // replies below show the first kept for de and the second dropped, so en falls back to the "*"
  // row.
  maker.on("GET", "/sheet",
           answer(200,
                  "type,lang,text,url\n"
                  "partner,*,Partner for all,https://p.example/all\n"
                  "Partner,de,Partner auf Deutsch,https://p.example/de\n"
                  "partner,en,Plain link,http://p.example/en\n"));
  // The counter starts with a byte-order mark, quotes a count written "1 234" and has a
  // three-letter country, AUT. The reply lists DE (1234) before AT (56), the reverse of the file's
  // order, and drops AUT.
  maker.on("GET", "/counter.csv",
           answer(200,
                  "\xEF\xBB\xBF"
                  "country,users\nat,56\n\"de\",\"1 234\"\nAUT,9\n"));
  // The endpoints file names the fakes. The donation address is never fetched; it appears only in
  // the promotion reply.
  AppRunner app(json{{"version", maker.url() + "/version.json"},
                     {"promo", maker.url() + "/sheet"},
                     {"counter", maker.url() + "/counter.csv"},
                     {"donate", "https://pay.example/donate"}});
  ASSERT_TRUE(app.up());

  // The version document is fetched after start, so the test waits until the service reports it
  // before comparing whole replies.
  waitFor(app, "/api/update", [](const json& v) { return v["available"] == true; });
  // The notes go out as text, their markup characters escaped.
  EXPECT_EQ(app.get("/api/update").body,
            "{\"available\":true,\"version\":\"1.9.2\",\"url\":\"https://maker.example/get\","
            "\"notes\":\"\\u003cb\\u003eFaster\\u003c/b\\u003e\"}\n");
  // minVersion 1.0 is below 1.9.1, so tooOld is false. The notice keeps its per-language entries.
  EXPECT_EQ(app.get("/api/control").body,
            "{\"minVersion\":\"1.0\",\"notice\":{\"en\":\"Maintenance tonight\",\"de\":\"Wartung\"},"
            "\"tooOld\":false,\"url\":\"https://maker.example/get\"}\n");

  json de = waitFor(app, "/api/promo?lang=de", [](const json& v) { return v.contains("partner"); });
  EXPECT_EQ(
      de.dump(),
      R"({"donate":{"Lang":"*","Text":"","Type":"donate","URL":"https://pay.example/donate"},)"
      R"("partner":{"Lang":"de","Text":"Partner auf Deutsch","Type":"partner","URL":"https://p.example/de"}})");
  // The en row's http address was dropped, so en gets the "*" partner.
  EXPECT_EQ(json::parse(app.get("/api/promo?lang=en").body)["partner"]["Text"], "Partner for all");

  json counter = waitFor(app, "/api/counter", [](const json& v) { return v.is_array(); });
  EXPECT_EQ(counter.dump(), R"([{"country":"DE","users":1234},{"country":"AT","users":56}])");

  // No stats endpoint is named in this run, so the report is not offered.
  EXPECT_EQ(json::parse(app.get("/api/info").body)["statsAvailable"], false);
  for (const auto& seen : maker.requests()) {
    SCOPED_TRACE(seen.path);
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.header("User-Agent"), "Varnolist/1.9.1");
    if (seen.path == "/version.json") {
      EXPECT_EQ(seen.header("Accept"), "application/json");
    }
  }
  // Each document is fetched once per start (the counter again only after 30 minutes).
  EXPECT_EQ(maker.requestCount(), 3u);
}

TEST(ServiceApp, StartIsRefusedAtTheEndOfLifeAndBelowTheMinimumVersion) {
  struct Case {
    const char* name;
    std::string document;
    std::string refusal;
  } cases[] = {
      // An http download address suppresses the update notice but not the control record.
      {"end of life", R"({"version": "9.0", "url": "http://maker.example/get", "minVersion": "v2.0",
                          "endOfLife": {"en": "Service ended"}})",
       "eol"},
      {"too old", R"({"minVersion": "2.0", "endOfLife": false, "url": "https://maker.example/get"})",
       "too_old"},
  };
  // A job the service would run. It is posted only to show the start is refused.
  const json job = {{"sources", {"de_gelbeseiten"}}, {"keywords", {"Zahnarzt"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSite maker;
    maker.on("GET", "/version.json", answer(200, c.document));
    // A fake directory with three listings. Its request count, checked last, proves a refused
    // start reaches no directory.
    auto directory = test::fakeDirectory("de_gelbeseiten");
    directory->serveListings(3);
    AppRunner app(
        json{{"version", maker.url() + "/version.json"}, {"de_gelbeseiten", directory->site().url()}});
    ASSERT_TRUE(app.up());
    // Both cases reach tooOld: the first through minVersion v2.0 and the second through 2.0, each
    // above 1.9.1.
    json control = waitFor(app, "/api/control", [](const json& v) { return v["tooOld"] == true; });
    EXPECT_EQ(control.contains("endOfLife"), c.refusal == "eol");
    // Neither case offers an update: the first names an http download address, and the second
    // names no version.
    EXPECT_EQ(json::parse(app.get("/api/update").body)["available"], false);

    // A body that does not decode is answered 400 before the control is looked at.
    EXPECT_EQ(app.post("/api/start", "{\"sources\": 1}").status, 400);
    // The refusal reason is the one this case's control record gives: "eol" or "too_old".
    EXPECT_EQ(app.post("/api/start", job.dump()).body, "{\"ok\":false,\"error\":\"" + c.refusal + "\"}\n");
    // A refused start leaves no tasks in the state.
    EXPECT_EQ(json::parse(app.get("/api/state?since=-1").body)["tasks"], nullptr);
    EXPECT_EQ(directory->site().requestCount(), 0u);
  }
}

TEST(ServiceApp, ConsentSendsOneReportAndTheNextStartSendsWhenDue) {
  FakeSite maker;
  maker.on("POST", "/stats.php", answer(200, "ok"));
  const json endpoints = {{"stats", maker.url() + "/stats.php"}};
  // A German locale, from which the report takes its country, DE.
  const std::map<std::string, std::string> germany = {{"LC_ALL", "de_DE.UTF-8"}};
  {
    AppRunner app(endpoints, {}, germany);
    ASSERT_TRUE(app.up());
    json info = json::parse(app.get("/api/info").body);
    EXPECT_EQ(info["statsAvailable"], true);
    // An empty stats setting means the question is still open.
    EXPECT_EQ(info["config"]["stats"], "");

    // Only "yes" and "no" are answers; "no" is stored and sends nothing.
    EXPECT_EQ(app.post("/api/stats-consent?answer=later&lang=fr").body, "{\"ok\":true,\"enabled\":true}\n");
    EXPECT_EQ(json::parse(app.get("/api/info").body)["config"]["stats"], "");
    EXPECT_EQ(app.post("/api/stats-consent?answer=no&lang=fr").body, "{\"ok\":true,\"enabled\":true}\n");
    EXPECT_EQ(json::parse(app.get("/api/info").body)["config"]["stats"], "no");
    EXPECT_EQ(app.post("/api/stats-consent?answer=yes&lang=fr").body, "{\"ok\":true,\"enabled\":true}\n");
    ASSERT_TRUE(waitRequests(maker, 1));
    // Gives a stray second report time to arrive before the count is taken, so the count of 1
    // really shows that "no" sent nothing.
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(maker.requestCount(), 1u);  // the "no" sent nothing
    auto report = maker.requests()[0];
    EXPECT_EQ(report.method, "POST");
    EXPECT_EQ(report.body, "cc=DE");  // nothing but the country
    EXPECT_EQ(report.header("User-Agent"), "Varnolist/1.9.1");
    // The marker is written after the report. The test polls up to 100 × 20 ms = 2 s for it to
    // appear.
    for (int i = 0; i < 100 && !std::filesystem::exists(app.folder() / ".stats-day"); ++i)
      std::this_thread::sleep_for(20ms);
    EXPECT_EQ(readFile(app.folder() / ".stats-day"), today());
    EXPECT_NE(readFile(app.folder() / "config.json").find("\"stats\": \"yes\""), std::string::npos);
    // The plain stats endpoint needs no identity, so no install id is created.
    EXPECT_FALSE(std::filesystem::exists(app.folder() / ".install-id"));
  }
  // A start with consent and a marker of an earlier day reports at once and moves the marker.
  AppRunner next(endpoints,
                 {{"config.json", R"({"lang": "de", "stats": "yes"})"}, {".stats-day", "2001-02-03"}},
                 {{"LC_ALL", ""}, {"LANG", "C"}});
  ASSERT_TRUE(next.up());
  ASSERT_TRUE(waitRequests(maker, 2));
  EXPECT_EQ(maker.requests()[1].body, "cc=XX");  // no country in the locale
  // The marker file already exists from the setup, so this waits for its content to change to
  // today, not for the file to appear.
  for (int i = 0; i < 100 && readFile(next.folder() / ".stats-day") != today(); ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(readFile(next.folder() / ".stats-day"), today());
}

TEST(ServiceApp, AlternativeFormCarriesTheInstallId) {
  FakeSite maker;
  maker.on("POST", "/form", answer(200, ""));
  // The form mode names one field for each value sent.
  AppRunner app(json{{"stats_form", maker.url() + "/form"},
                     {"stats_form_id_field", "entry.id"},
                     {"stats_form_version_field", "entry.v"},
                     {"stats_form_country_field", "entry.c"},
                     {"stats_form_lang_field", "entry.l"}},
                {}, {{"LC_ALL", ""}, {"LANG", "de_AT.UTF-8"}});
  ASSERT_TRUE(app.up());
  EXPECT_EQ(json::parse(app.get("/api/info").body)["statsAvailable"], true);
  // The settings name no language yet, so the request's language is reported.
  EXPECT_EQ(app.post("/api/stats-consent?answer=yes&lang=de").body, "{\"ok\":true,\"enabled\":true}\n");
  ASSERT_TRUE(waitRequests(maker, 1));
  std::string id, version, country, lang;
  // The expected body has the fields in alphabetical order of their names (entry.c, entry.id,
  // entry.l, entry.v), not the order the endpoints file lists them.
  ASSERT_TRUE(
      RE2::FullMatch(maker.requests()[0].body,
                     "entry\\.c=(\\w*)&entry\\.id=([0-9a-f]{16})&entry\\.l=(\\w*)&entry\\.v=([0-9.]+)",
                     &country, &id, &lang, &version))
      << maker.requests()[0].body;
  EXPECT_EQ(country, "AT");
  EXPECT_EQ(lang, "de");
  EXPECT_EQ(version, "1.9.1");
  // The id sent is the one stored in the folder, so later reports carry the same value.
  EXPECT_EQ(readFile(app.folder() / ".install-id"), id);
}

// Stands for a proxy server: counts every connection made to it and answers none.
class ConnectionCounter {
 public:
  // Binding to port 0 lets the system choose a free loopback port, and getsockname reads back the
  // one chosen.
  ConnectionCounter() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      // On failure the port stays 0 and no thread starts. The destructor's joinable check covers
      // that case.
      ADD_FAILURE() << "no listener";
      return;
    }
    port_ = ntohs(a.sin_port);
    // poll waits at most 50 ms, so the loop rechecks stop_ and the destructor's join returns soon
    // after stop is set.
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
          int c = accept(fd_, nullptr, nullptr);
          if (c >= 0) {
            // Each connection is counted and closed without a reply. A request sent through this
            // proxy fails, but it still shows in count().
            ++count_;
            close(c);
          }
        }
      }
    });
  }
  // stop_ is set before the join, and the socket is closed only after it, so the thread never
  // polls a closed descriptor.
  ~ConnectionCounter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int count() const { return count_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::thread thread_;
};

// With the build's defaults every maker's feature is off. Every outside address goes through a
// proxy that counts connections (loopback addresses, the fake directory's, go direct), so any
// request the program makes beyond the directory shows, whatever address it would name.
TEST(ServiceApp, DefaultEndpointsContactNothingInAWholeRun) {
  // The constants are the addresses this build compiled in. The test is about the empty defaults,
  // so any named address skips it.
  for (const char* address : {build::kMakerVersion, build::kMakerPromo, build::kMakerStats,
                              build::kMakerCounter, build::kMakerStatsForm}) {
    if (*address != '\0') GTEST_SKIP() << "this build names a maker's endpoint: " << address;
  }
  ConnectionCounter proxy;
  std::map<std::string, std::string> env;
  // Both lower- and upper-case names are set, because HTTP libraries differ in which ones they
  // read.
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    env[name] = proxy.url();
  }
  // Empty values replace any no_proxy list in the test's own environment, which could otherwise
  // let some host bypass the counter.
  env["no_proxy"] = env["NO_PROXY"] = "";
  // A locale with a country, so a report would have content if one were ever sent.
  env["LC_ALL"] = "de_DE.UTF-8";
  auto directory = test::fakeDirectory("de_gelbeseiten");
  directory->serveListings(5);
  {
    AppRunner app(json{{"de_gelbeseiten", directory->site().url()}}, {}, env);
    ASSERT_TRUE(app.up());
    json info = json::parse(app.get("/api/info").body);
    EXPECT_EQ(info["statsAvailable"], false);
    // The consent answer is accepted, but enabled is false: there is nowhere to report to.
    EXPECT_EQ(app.post("/api/stats-consent?answer=yes&lang=de").body, "{\"ok\":true,\"enabled\":false}\n");
    // A whole job runs through the fake directory, covering searching, state and results in the
    // counted run.
    auto state =
        app.runJob({{"sources", {"de_gelbeseiten"}}, {"keywords", {"Zahnarzt"}}, {"locations", {"Berlin"}}});
    ASSERT_FALSE(state.is_null());
    EXPECT_EQ(state["total"], 5);
    // Both export formats are produced, so any request made while exporting also falls inside the
    // counted run.
    EXPECT_EQ(app.get("/api/export?fmt=csv&lang=de").status, 200);
    EXPECT_EQ(app.get("/api/export?fmt=xlsx&lang=de").status, 200);
    EXPECT_EQ(app.get("/api/update").body,
              "{\"available\":false,\"version\":\"\",\"url\":\"\",\"notes\":\"\"}\n");
    EXPECT_EQ(app.get("/api/control").body, "{\"tooOld\":false}\n");
    EXPECT_EQ(app.get("/api/promo?lang=de").body, "{}\n");
    // Without a counter endpoint the reply is JSON null, not an empty list.
    EXPECT_EQ(app.get("/api/counter").body, "null\n");
    EXPECT_FALSE(std::filesystem::exists(app.folder() / ".stats-day"));
    EXPECT_FALSE(std::filesystem::exists(app.folder() / ".install-id"));
    // The program must exit cleanly before the proxy count is read, so no late background request
    // is missed.
    EXPECT_EQ(app.quit(), 0);
  }
  EXPECT_EQ(proxy.count(), 0);
  // The directory was really contacted, so a proxy count of 0 does not just mean nothing ran.
  EXPECT_GT(directory->site().requestCount(), 0u);
}

}  // namespace
}  // namespace vnl
