// The French directory and its Monaco instance through the real executable: one job over both
// against a local fake of the site, with paging, a detail page per listing kept, a cookie carried
// through the job, and a blocked detail page that ends the Monaco search as blocked.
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

std::string listing(int number, const std::string& inner) {
  return R"(<li id="bi-)" + std::to_string(number) + R"(" class="bi">)" + inner + "</li>";
}

std::string simpleListing(int number, const std::string& address) {
  return listing(number, R"(<h3 class="bi-denomination-title">Pro )" + std::to_string(number) +
                             R"(</h3><a class="bi-adresse-link" href="#">)" + address + "<span></span></a>");
}

const std::string kSearchPath = "/annuaire/chercherlespros";
const std::string kQuery = "ou=%C3%89vry&quoiqui=Plombier+%26+chauffagiste";
const std::string kQueryPage2 = "ou=%C3%89vry&page=2&quoiqui=Plombier+%26+chauffagiste";
const std::string kQueryPage3 = "ou=%C3%89vry&page=3&quoiqui=Plombier+%26+chauffagiste";

// Page 1: French listings 101, 102 and 104 and Monaco listings 103 and 105; page 2: French 106 and
// 107; page 3: "not found". No hit count, so the paging runs to the 404. The first answer sets a
// cookie. Detail pages: 101 with a mobile number and an e-mail, 105 refused, the others a shown
// number.
void serveSite(FakeSite& site) {
  site.on("GET", kSearchPath, [](const SeenRequest& r, httplib::Response& res) {
    if (r.query == kQuery) {
      res.set_header("Set-Cookie", "pjsid=fr42; Path=/");
      res.set_content(
          "<html><body><ul>" +
              listing(101, R"(<h3 class="bi-denomination-title">Plomberie <b>Dupont</b></h3>)"
                           R"(<span class="bi-activity-unit">plombiers +2 autres</span>)"
                           R"(<a class="bi-adresse-link" href="#">5 rue de Paris, 91000 )"
                           "\xc3\x89vry-Courcouronnes"
                           R"(<span></span></a><span class="note_moyenne">4,5</span>)"
                           R"(<span class="bi-rating">(3 avis)</span><a class="bi-website" )"
                           R"(data-pjlb="{&quot;url&quot;:&quot;aHR0cHM6Ly9kdXBvbnQuZXhhbXBsZS8=&quot;}">)") +
              simpleListing(102, "Zone des Radars 91080") +
              simpleListing(103, "7 avenue de la Costa 98000 Monaco") +
              simpleListing(104, "1 place X 91000") + simpleListing(105, "98000") + "</ul></body></html>",
          "text/html");
    } else if (r.query == kQueryPage2) {
      res.set_content(simpleListing(106, "2 rue Y 91000") + simpleListing(107, "3 rue Z 91000"), "text/html");
    } else {
      res.status = 404;
    }
  });
  site.otherwise(test::answer(200, R"(<p class="coord-numero"><b>01 60 78 00 00</b></p>)"));
  site.on("GET", "/pros/101",
          test::answer(
              200, R"(<div class="coord-numero-mobile" data-pjlb='{"url":"dGVsOiszMyA2IDEyIDM0IDU2IDc4"}'>)"
                   R"(</div><a href="mailto:contact@dupont.example?subject=Devis">mail</a>)"));
  site.on("GET", "/pros/105", test::answer(403, "<title>Access Denied</title>"));
}

TEST(PagesJaunesApp, OneJobOverFranceAndMonaco) {
  FakeSite site;
  serveSite(site);
  test::AppRunner app(nlohmann::json{{"fr_pagesjaunes", site.url()}});
  ASSERT_TRUE(app.up());
  auto state = app.runJob({{"sources", {"fr_pagesjaunes", "mc_pagesjaunes"}},
                           {"keywords", {"Plombier & chauffagiste"}},
                           {"locations", {"\xc3\x89vry"}}});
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
      EXPECT_EQ(l["p"]["src"], "PagesJaunes (Monaco)");
    }
  }
  EXPECT_TRUE(blockLogged);

  ASSERT_FALSE(state["changed"].is_null());
  auto stored = parseBusinessArray(state["changed"].dump());
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  std::vector<std::string> keys;
  for (const auto& b : *stored) keys.push_back(b.key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"fr_pagesjaunes:101", "fr_pagesjaunes:102", "fr_pagesjaunes:104",
                                      "fr_pagesjaunes:106", "fr_pagesjaunes:107", "mc_pagesjaunes:103"}));

  Business first;
  first.key = "fr_pagesjaunes:101";
  first.source = "fr_pagesjaunes";
  first.country = "FR";
  first.name = "Plomberie Dupont";
  first.category = "Plombiers";
  first.street = "5 rue de Paris";
  first.zip = "91000";
  first.city = "\xc3\x89vry-Courcouronnes";
  first.phone = "06 12 34 56 78";
  first.email = "contact@dupont.example";
  first.website = "https://dupont.example/";
  first.rating = 4.5;
  first.reviews = 3;
  first.url = site.url() + "/pros/101";
  first.keyword = "Plombier & chauffagiste";
  first.location = "\xc3\x89vry";
  EXPECT_EQ(businessJSON((*stored)[0]), businessJSON(first));

  Business monaco;
  monaco.key = "mc_pagesjaunes:103";
  monaco.source = "mc_pagesjaunes";
  monaco.country = "MC";
  monaco.name = "Pro 103";
  monaco.street = "7 avenue de la Costa";
  monaco.zip = "98000";
  monaco.city = "Monaco";
  monaco.phone = "01 60 78 00 00";
  monaco.url = site.url() + "/pros/103";
  monaco.keyword = "Plombier & chauffagiste";
  monaco.location = "\xc3\x89vry";
  EXPECT_EQ(businessJSON((*stored)[5]), businessJSON(monaco));
  EXPECT_EQ((*stored)[1].city, "\xc3\x89vry") << "no town in the address: the search's place";

  // France: the pages up to the 404 and a detail page per French listing; Monaco: the first page,
  // then detail pages until the refused one, and nothing after it.
  const std::vector<std::string> want = {
      kSearchPath + "?" + kQuery,      "/pros/101", "/pros/102", "/pros/104",
      kSearchPath + "?" + kQueryPage2, "/pros/106", "/pros/107", kSearchPath + "?" + kQueryPage3,
      kSearchPath + "?" + kQuery,      "/pros/103", "/pros/105",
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
    EXPECT_EQ(r.header("Accept-Language"), "de-DE,de;q=0.9,en;q=0.6,fr;q=0.5");
    // The cookie of the first answer goes with every later request of the job, both searches'.
    if (i == 0) {
      EXPECT_FALSE(r.hasHeader("Cookie"));
    } else {
      EXPECT_EQ(r.header("Cookie"), "pjsid=fr42");
    }
  }
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace vnl
