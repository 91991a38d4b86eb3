// The Swiss directory through the real executable: two jobs with the user's key against a local
// fake of the programming interface (both instances, the whole country, paging, the
// no-advertising flag of each job, a refusal, an error message of the interface and an address
// the client refuses), then the key is looked for in everything the program showed or wrote.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fetch/url.h"
#include "support/app_runner.h"
#include "support/fake_site.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using test::FakeSite;
using test::SeenRequest;

const std::string kNs = "urn:varnolist-test:result";  // set through the endpoints file
const std::string kKey = "vnlK3y+S3cr3t/77";
const std::string kKeyPiece = "S3cr3t";  // what any encoding of the key still shows

std::string feed(int total, const std::string& entries, const std::string& error = "") {
  std::string out = R"(<?xml version="1.0" encoding="utf-8"?><feed xmlns="http://www.w3.org/2005/Atom")"
                    R"( xmlns:os="urn:example:paging" xmlns:tel=")" +
                    kNs + R"("><os:totalResults>)" + std::to_string(total) + "</os:totalResults>";
  if (!error.empty()) out += "<errorMessage>" + error + "</errorMessage>";
  return out + entries + "</feed>";
}

std::string entry(int n, const std::string& zip, const std::string& noPromo = "") {
  return "<entry><id>urn:uuid:x" + std::to_string(n) + "</id><title>Praxis " + std::to_string(n) +
         "</title><link rel=\"alternate\" type=\"text/html\" href=\"https://tel.example/" +
         std::to_string(n) + "\"/><tel:id>" + std::to_string(n) + "</tel:id><tel:zip>" + zip +
         "</tel:zip><tel:nopromo>" + noPromo + "</tel:nopromo><tel:extra type=\"email\">info" +
         std::to_string(n) + "@praxis.example</tel:extra></entry>";
}

void expectNoKey(const std::string& what, std::string_view text) {
  EXPECT_EQ(text.find(kKeyPiece), std::string_view::npos) << what << " shows the key";
  EXPECT_EQ(text.find(queryEscape(kKey)), std::string_view::npos) << what << " shows the key";
}

TEST(SearchChApp, TwoJobsWithAKeyThatNothingShowsOrKeeps) {
  FakeSite api;
  std::atomic<int> appPort{0};
  api.on("GET", "/tel/api/", [&](const SeenRequest& r, httplib::Response& res) {
    auto q = parseQuery(r.query);
    const std::string wo = q["wo"].empty() ? "" : q["wo"][0];
    const std::string pos = q["pos"].empty() ? "" : q["pos"][0];
    if (wo.empty()) {  // Switzerland as a whole: a Liechtenstein entry is not the Swiss instance's
      // The first entry's page address repeats the key it was asked with.
      std::string first = entry(1, "3000");
      first.replace(first.find("/1\""), 3, "/1?key=" + q["key"].at(0) + "\"");
      res.set_content(feed(2, first + entry(2, "9490")), "application/xml");
    } else if (wo == "Liechtenstein") {
      res.set_content(feed(3, entry(11, "9490") + entry(12, "8001") + entry(13, "9494", "*")),
                      "application/xml");
    } else if (wo == "Bern" && pos == "1") {
      res.set_content(feed(5, entry(21, "3000") + entry(22, "3000", "*") + entry(23, "3001")),
                      "application/xml");
    } else if (wo == "Bern" && pos == "4") {
      res.set_content(feed(5, entry(24, "3000") + entry(25, "3000")), "application/xml");
    } else if (wo == "Genf") {  // to the program's own address, which the client refuses unsent
      res.status = 302;
      res.set_header("Location", "http://127.0.0.1:" + std::to_string(appPort.load()) + "/api/state");
    } else if (wo == "Chur") {
      res.set_content(feed(0, "", "Ung\xc3\xbcltiger Schl\xc3\xbcssel " + kKey), "application/xml");
    } else {
      res.status = 403;
      res.set_content("<title>Access Denied</title>", "text/html");
    }
  });

  test::AppRunner app(nlohmann::json{
      {"ch_searchch", api.url()}, {"searchch_ns", kNs}, {"searchch_site", "https://tel.example"}});
  ASSERT_TRUE(app.up());
  appPort = app.port();

  // Job 1: both instances over their whole country, marked entries kept.
  auto state = app.runJob({{"sources", {"ch_searchch", "li_searchch"}},
                           {"keywords", {"Zahnarzt"}},
                           {"searchChKey", "  " + kKey + " "},
                           {"keepNoPromo", true}});
  ASSERT_FALSE(state.is_null());
  ASSERT_EQ(state["tasks"].size(), 2u);
  EXPECT_EQ(state["tasks"][0]["status"], "done");
  EXPECT_EQ(state["tasks"][0]["done"], 1);
  EXPECT_EQ(state["tasks"][1]["source"], "search.ch (Liechtenstein)");
  EXPECT_EQ(state["tasks"][1]["status"], "done");
  EXPECT_EQ(state["tasks"][1]["done"], 2);
  ASSERT_EQ(state["total"], 3);
  const auto& first = state["changed"][0];
  EXPECT_EQ(first["key"], "ch_searchch:1");
  EXPECT_EQ(first["country"], "CH");
  EXPECT_EQ(first["email"], "info1@praxis.example");
  EXPECT_EQ(first["url"], "https://tel.example/1?key=***");
  EXPECT_EQ(state["changed"][2]["key"], "li_searchch:13");
  EXPECT_EQ(state["changed"][2]["location"], "");  // the place as given, not "Liechtenstein"

  // Job 2: four places of Switzerland, marked entries dropped.
  state = app.runJob({{"sources", {"ch_searchch"}},
                      {"keywords", {"Zahnarzt"}},
                      {"locations", {"Bern", "Genf", "Chur", "Basel"}},
                      {"searchChKey", kKey}});
  ASSERT_FALSE(state.is_null());
  ASSERT_EQ(state["tasks"].size(), 4u);
  EXPECT_EQ(state["tasks"][0]["status"], "done");
  EXPECT_EQ(state["tasks"][0]["done"], 4);
  EXPECT_EQ(state["tasks"][0]["total"], 4);
  EXPECT_EQ(state["tasks"][1]["status"], "error");
  EXPECT_EQ(state["tasks"][2]["status"], "done");  // the interface's error message ends it normally
  EXPECT_EQ(state["tasks"][3]["status"], "blocked");
  EXPECT_EQ(state["total"], 7);
  std::vector<std::string> errors;
  for (const auto& line : state["logs"]) {
    if (line["code"] == "error") errors.push_back(line["p"]["err"]);
  }
  ASSERT_EQ(errors.size(), 2u) << state["logs"].dump();
  EXPECT_NE(errors[0].find("key=***"), std::string::npos) << errors[0];
  EXPECT_EQ(errors[1], "Ung\xc3\xbcltiger Schl\xc3\xbcssel ***");

  // What the interface received: the trimmed key on every request, the fields in name order.
  const std::string fields = "firma=1&key=" + queryEscape(kKey) + "&lang=de&maxnum=200&pos=";
  std::vector<std::string> queries;
  for (const auto& r : api.requests()) {
    EXPECT_EQ(r.path, "/tel/api/");
    queries.push_back(r.query);
  }
  EXPECT_EQ(queries, (std::vector<std::string>{
                         fields + "1&privat=0&was=Zahnarzt",
                         fields + "1&privat=0&was=Zahnarzt&wo=Liechtenstein",
                         fields + "1&privat=0&was=Zahnarzt&wo=Bern",
                         fields + "4&privat=0&was=Zahnarzt&wo=Bern",
                         fields + "1&privat=0&was=Zahnarzt&wo=Genf",
                         fields + "1&privat=0&was=Zahnarzt&wo=Chur",
                         fields + "1&privat=0&was=Zahnarzt&wo=Basel",
                     }));

  // Neither the page's feed nor any file of the data folder shows the key.
  expectNoKey("the state feed", app.get("/api/state?since=-1").body);
  EXPECT_EQ(app.quit(), 0);
  size_t files = 0;
  for (const auto& f : std::filesystem::recursive_directory_iterator(app.folder().path())) {
    if (!f.is_regular_file()) continue;
    ++files;
    expectNoKey(f.path().filename().string(), test::readFile(f.path()));
  }
  EXPECT_GE(files, 3u);  // the program, its log and the results at least
  EXPECT_TRUE(std::filesystem::exists(app.folder().path() / "varnolist.log"));
  EXPECT_TRUE(std::filesystem::exists(app.folder().path() / "resultats.json"));
}

}  // namespace
}  // namespace vnl
