// The Luxembourg directory through the real executable: one job of two searches against a local
// fake of the site, with the whole-country place, paging up to the announced total, a detail page
// per new listing, a cookie carried through the job, and a refused detail page that ends the
// second search as blocked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/business.h"
#include "support/app_runner.h"
#include "support/fake_site.h"

namespace vnl {
namespace {

using test::FakeSite;
using test::SeenRequest;

const std::string kSearchPath = "/fr/recherche";
const std::string kCountry = "q=Plombier+%26+chauffagiste&w=Luxembourg";
const std::string kCountryPage2 = kCountry + "&p=2";
const std::string kTown = "q=Plombier+%26+chauffagiste&w=K%C3%A4erjeng";

std::string simpleListing(const std::string& base, int id) {
  const std::string n = std::to_string(id);
  return R"(<li class="search-list-item company" data-idCompany=")" + n + R"(">)" +
         R"(<h2 class="name"><a href=")" + base + "/fr/" + n + R"(">Pro )" + n +
         R"(</a></h2><span class="locality">Mersch</span></li>)";
}

// The whole country: page 1 announces 5 hits and holds a sponsored strip (listing 900) and
// listings 101 to 103; page 2 repeats 103 and adds 104 and 105. The first answer sets a cookie.
// The town: listings 201 and 202, whose detail page is refused. Detail pages: 101 with phone,
// e-mail and another web site, the others a phone only.
void serveSite(FakeSite& site) {
  const std::string base = site.url();
  site.on("GET", kSearchPath, [base](const SeenRequest& r, httplib::Response& res) {
    if (r.query == kCountry) {
      res.set_header("Set-Cookie", "edsid=lu42; Path=/");
      res.set_content(
          "<html><body><h1>Plombier <span>| 5\xc2\xa0r\xc3\xa9sultats</span></h1>"
          "<section id=\"top-frames\">" +
              simpleListing(base, 900) +
              "</section><ul>"
              R"(<li class="search-list-item company" data-idCompany="101" data-latitude="49.6")"
              R"( data-longitude="6.1331"><h2 class="name"> <a href=")" +
              base +
              R"(/fr/101" title="x">Plomberie <b>Dupont</b> &amp; Fils</a></h2>)"
              R"(<span class="street">12, rue de la Gare</span><span class="zip-code">L-1611</span>)"
              R"(<span class="locality">Luxembourg (Gare)</span><span class="stars"><strong>4,5</strong>)"
              R"(</span><span class="comments"><strong>12</strong></span>)"
              R"(<a class="btn-website" href="https://www.dupont.lu/">Site</a></li>)" +
              simpleListing(base, 102) + simpleListing(base, 103) + "</ul></body></html>",
          "text/html");
    } else if (r.query == kCountryPage2) {
      res.set_content(simpleListing(base, 103) + simpleListing(base, 104) + simpleListing(base, 105),
                      "text/html");
    } else if (r.query == kTown) {
      res.set_content(simpleListing(base, 201) + simpleListing(base, 202), "text/html");
    } else {
      res.status = 404;
    }
  });
  site.otherwise(test::answer(200, R"(<a class="phone" data-tel="+352 26 00 00">)"));
  site.on("GET", "/fr/101",
          test::answer(200, R"(<a data-tel="+352&#32;26 12 34 56">T</a>)"
                            R"(<a href="mailto:info@dupont.lu?subject=Devis">M</a>)"
                            R"(<a class="website" href="https://autre.example/">W</a>)"));
  site.on("GET", "/fr/202", test::answer(403, "<title>Access Denied</title>"));
}

TEST(EditusApp, OneJobWithPagingDetailsAndABlockedDetailPage) {
  FakeSite site;
  serveSite(site);
  test::AppRunner app(nlohmann::json{{"lu_editus", site.url()}});
  ASSERT_TRUE(app.up());
  auto state = app.runJob({{"sources", {"lu_editus"}},
                           {"keywords", {"Plombier & chauffagiste"}},
                           {"locations",
                            {"",
                             "K\xc3\xa4"
                             "erjeng"}}});
  ASSERT_FALSE(state.is_null());

  ASSERT_EQ(state["tasks"].size(), 2u);
  EXPECT_EQ(state["tasks"][0]["status"], "done");
  EXPECT_EQ(state["tasks"][0]["done"], 5);
  EXPECT_EQ(state["tasks"][0]["total"], 5);
  EXPECT_EQ(state["tasks"][1]["status"], "blocked");
  EXPECT_EQ(state["tasks"][1]["done"], 1);
  bool blockLogged = false;
  for (const auto& l : state["logs"]) {
    if (l["code"] == "blocked") {
      blockLogged = true;
      EXPECT_EQ(l["p"]["src"], "Editus");
    }
  }
  EXPECT_TRUE(blockLogged);

  ASSERT_FALSE(state["changed"].is_null());
  auto stored = parseBusinessArray(state["changed"].dump());
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  std::vector<std::string> keys;
  for (const auto& b : *stored) keys.push_back(b.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"lu_editus:101", "lu_editus:102", "lu_editus:103",
                                            "lu_editus:104", "lu_editus:105", "lu_editus:201"}));

  Business first;
  first.key = "lu_editus:101";
  first.source = "lu_editus";
  first.country = "LU";
  first.name = "Plomberie Dupont & Fils";
  first.street = "12, rue de la Gare";
  first.zip = "L-1611";
  first.city = "Luxembourg";
  first.phone = "+352 26 12 34 56";
  first.email = "info@dupont.lu";
  first.website = "https://www.dupont.lu/";  // the listing's own, not the detail page's
  first.rating = 4.5;
  first.reviews = 12;
  first.lat = 49.6;
  first.lon = 6.1331;
  first.url = site.url() + "/fr/101";
  first.keyword = "Plombier & chauffagiste";
  first.location = "";  // searched as the whole country, stored as typed
  EXPECT_EQ(businessJSON((*stored)[0]), businessJSON(first));

  Business town;
  town.key = "lu_editus:201";
  town.source = "lu_editus";
  town.country = "LU";
  town.name = "Pro 201";
  town.city = "Mersch";
  town.phone = "+352 26 00 00";
  town.url = site.url() + "/fr/201";
  town.keyword = "Plombier & chauffagiste";
  town.location =
      "K\xc3\xa4"
      "erjeng";
  EXPECT_EQ(businessJSON((*stored)[5]), businessJSON(town));

  // The country: two pages, the second ending at the announced total, and a detail page for each
  // new listing (not for the sponsored one, nor for 103 again); the town: its page, then detail
  // pages up to the refused one and nothing after it.
  const std::vector<std::string> want = {
      kSearchPath + "?" + kCountry,
      "/fr/101",
      "/fr/102",
      "/fr/103",
      kSearchPath + "?" + kCountryPage2,
      "/fr/104",
      "/fr/105",
      kSearchPath + "?" + kTown,
      "/fr/201",
      "/fr/202",
  };
  std::vector<std::string> got;
  auto seen = site.requests();
  for (size_t i = 0; i < seen.size(); ++i) {
    const auto& r = seen[i];
    got.push_back(r.query.empty() ? r.path : r.path + "?" + r.query);
    SCOPED_TRACE(got.back());
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/131.0.0.0 Safari/537.36");
    // The cookie of the first answer goes with every later request of the job, both searches'
    // and the detail pages.
    if (i == 0) {
      EXPECT_FALSE(r.hasHeader("Cookie"));
    } else {
      EXPECT_EQ(r.header("Cookie"), "edsid=lu42");
    }
  }
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace vnl
