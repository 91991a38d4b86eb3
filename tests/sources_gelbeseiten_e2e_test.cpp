// The German directory through the real executable: a job started over the API against a local
// fake of the site, the listings read back from the state feed, and the requests the site got.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/business.h"
#include "fetch/url.h"
#include "support/app_runner.h"
#include "support/fake_site.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using test::FakeSite;
using test::SeenRequest;

std::string fixture(const std::string& name) {
  return test::readFile(std::string(VNL_FIXTURES_DIR) + "/de_gelbeseiten/" + name);
}

// The site for "Zahnarzt" in "Köln": a first page of three listings announcing eight, a block of
// two at position 4, then an empty block; detail pages answer from the detail fixture for the
// listing 9d3b1a70-0003 and "not found" for the others.
void serveKoeln(FakeSite& site) {
  site.on("GET", "/suche/zahnarzt/k%C3%B6ln", test::answer(200, fixture("result_page.html")));
  site.on("POST", "/ajaxsuche", [](const SeenRequest& r, httplib::Response& res) {
    auto form = parseQuery(r.body);
    bool first = form["position"] == std::vector<std::string>{"4"};
    res.set_content(fixture(first ? "load_more_two_listings.json" : "load_more_empty_block.json"),
                    "application/json");
  });
  site.on("GET", "/gsbiz/9d3b1a70-0003", test::answer(200, fixture("detail_page.html")));
}

// The listings the job should store, in arrival order.
std::vector<Business> koelnListings(const std::string& base) {
  auto make = [&](const std::string& id, const std::string& name) {
    Business b;
    b.key = "de_gelbeseiten:" + id;
    b.source = "de_gelbeseiten";
    b.country = "DE";
    b.name = name;
    b.url = base + "/gsbiz/" + id;
    b.keyword = "Zahnarzt";
    b.location = "Köln";
    return b;
  };
  std::vector<Business> want;
  Business b = make("9d3b1a70-0001", "Zahnarztpraxis Dr. Müller & Partner");
  b.category = "Zahnärzte";
  b.street = "Hohe Str. 5";
  b.zip = "50667";
  b.city = "Köln";
  b.district = "Altstadt-Nord";
  b.phone = "0221 123456";
  b.email = "info@praxis-mueller.de";
  b.website = "https://www.praxis-mueller.de";
  b.rating = 4.5;
  b.reviews = 12;
  want.push_back(b);

  b = make("9d3b1a70-0002", "Dental-Studio am Dom");
  b.category = "Zahnärzte Kieferorthopäden";
  b.city = "Köln";
  b.phone = "+49 221 987654";
  b.website = "https://www.dental-koeln.de";
  want.push_back(b);

  b = make("9d3b1a70-0003", "Zahnärztin Anna Schmidt");
  b.street = "Ehrenstr. 12";
  b.rating = 5;
  b.reviews = 3;
  want.push_back(b);

  b = make("9d3b1a70-0004", "Praxis Dr. Weber");
  b.category = "Zahnärzte";
  b.street = "Venloer Str. 200";
  b.zip = "50823";
  b.city = "Köln";
  b.district = "Ehrenfeld";
  b.phone = "0221 5550100";
  b.email = "praxis@dr-weber.de";
  b.rating = 3.7;
  b.reviews = 41;
  want.push_back(b);

  b = make("9d3b1a70-0005", "Zahnzentrum Süd");
  b.street = "Bonner Str. 1";
  b.zip = "50677";
  b.city = "Köln";
  b.phone = "+49 30 123456";
  want.push_back(b);
  return want;
}

// The stored listings of a final state (fetched with since -1), in position order.
std::vector<Business> results(const nlohmann::json& state) {
  if (state["changed"].is_null()) return {};
  auto listings = parseBusinessArray(state["changed"].dump());
  EXPECT_TRUE(listings.ok()) << listings.error().message();
  return listings.ok() ? *listings : std::vector<Business>();
}

void expectListings(const std::vector<Business>& got, const std::vector<Business>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(businessJSON(got[i]), businessJSON(want[i])) << "listing " << i;
}

std::string loadMoreForm(int position) {
  return "WAS=Zahnarzt&WO=K%C3%B6ln&anzahl=10&position=" + std::to_string(position) +
         "&sortierung=relevanz&umkreis=-1&verwandt=false";
}

nlohmann::json startRequest() {
  return {{"sources", nlohmann::json::array({"de_gelbeseiten"})},
          {"keywords", nlohmann::json::array({"Zahnarzt"})},
          {"locations", nlohmann::json::array({"Köln"})}};
}

TEST(GelbeSeitenApp, SearchPagesThroughLoadMoreAndReportsTheTask) {
  FakeSite site;
  serveKoeln(site);
  test::AppRunner app(nlohmann::json{{"de_gelbeseiten", site.url()}});
  ASSERT_TRUE(app.up());
  auto state = app.runJob(startRequest());
  ASSERT_FALSE(state.is_null());

  expectListings(results(state), koelnListings(site.url()));
  ASSERT_EQ(state["tasks"].size(), 1u);
  const auto& task = state["tasks"][0];
  EXPECT_EQ(task["status"], "done");
  EXPECT_EQ(task["done"], 5);
  EXPECT_EQ(task["total"], 8);  // the site's announced total; the empty block ended the search early

  const std::string firstPath = "/suche/zahnarzt/k%C3%B6ln";
  auto seen = site.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, firstPath);
  EXPECT_EQ(seen[0].header("User-Agent"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/131.0.0.0 Safari/537.36");
  EXPECT_EQ(seen[0].header("Accept-Language"), "de-DE,de;q=0.9,en;q=0.6,fr;q=0.5");
  EXPECT_FALSE(seen[0].hasHeader("X-Requested-With"));
  struct Case {
    size_t request;
    int position;
  } pages[] = {{1, 4}, {2, 6}};
  for (const auto& p : pages) {
    SCOPED_TRACE(p.position);
    const auto& r = seen[p.request];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/ajaxsuche");
    EXPECT_EQ(r.body, loadMoreForm(p.position));
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
    EXPECT_EQ(r.header("X-Requested-With"), "XMLHttpRequest");
    // cpp-httplib hands the Referer header over percent-decoded.
    EXPECT_EQ(r.header("Referer"), httplib::detail::decode_url(site.url() + firstPath, false));
    EXPECT_EQ(r.header("User-Agent"), seen[0].header("User-Agent"));
  }
}

TEST(GelbeSeitenApp, DetailPagesFillMissingEmails) {
  FakeSite site;
  serveKoeln(site);
  test::AppRunner app(nlohmann::json{{"de_gelbeseiten", site.url()}});
  ASSERT_TRUE(app.up());
  nlohmann::json request = startRequest();
  request["detailEmail"] = true;
  auto state = app.runJob(request);
  ASSERT_FALSE(state.is_null());

  auto want = koelnListings(site.url());
  want[2].email = "kontakt@zahn-schmidt.de";
  want[2].website = "https://zahn-schmidt.de/";
  expectListings(results(state), want);

  // Only the listings without an e-mail address are looked up, in arrival order; a detail page
  // answered "not found" changes nothing.
  std::vector<std::string> detailPaths;
  for (const auto& r : site.requests()) {
    if (r.path.rfind("/gsbiz/", 0) == 0) {
      EXPECT_EQ(r.method, "GET");
      EXPECT_FALSE(r.hasHeader("X-Requested-With"));
      detailPaths.push_back(r.path);
    }
  }
  EXPECT_EQ(detailPaths, (std::vector<std::string>{"/gsbiz/9d3b1a70-0002", "/gsbiz/9d3b1a70-0003",
                                                   "/gsbiz/9d3b1a70-0005"}));
  EXPECT_EQ(state["tasks"][0]["status"], "done");
}

}  // namespace
}  // namespace vnl
