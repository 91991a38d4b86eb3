// The Latvian directory through the real executable: one job of two searches against a local fake
// of the search-result host, following the next-page links (escaped "&" decoded), ending at a
// page of known listings and at a 404, with the first answer's cookie carried through the job.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_runner.h"
#include "support/fake_site.h"

namespace vnl {
namespace {

using test::FakeSite;
using test::SeenRequest;

// One listing as the site marks it up. The title link's slug becomes the key, as "lv_zl:smaids"
// shows, and inner holds the address, contact links and hashtags.
std::string block(const std::string& slug, const std::string& name, const std::string& inner = "") {
  return R"(<div class="list__item"><h2 class="list__title"><a href="/company/)" + slug + R"(/">)" + name +
         "</a></h2>" + inner + "</div>";
}

// An empty next leaves out the rel=next link in the head.
std::string page(const std::string& next, const std::string& blocks) {
  return "<html><head>" + (next.empty() ? std::string() : R"(<link rel="next" href=")" + next + R"(">)") +
         "</head><body>" + blocks + "</body></html>";
}

const std::string kDentists = "/meklet/Zob%C4%81rsts/R%C4%ABga%20centrs";
const std::string kBarbers = "/meklet/Frizieris/R%C4%ABga%20centrs";

// The dentists search gets three listings, then two, then a page of two known ones that ends the
// chain although it links a fourth; the first link's "&amp;" must arrive as "&". The barbers
// search gets two listings, then a link to a path with no handler, whose 404 ends the search as
// done.
TEST(ZLApp, OneJobFollowsTheNextLinks) {
  FakeSite site;
  const std::string dentists = site.url() + kDentists;
  site.on("GET", kDentists, [&](const SeenRequest& r, httplib::Response& res) {
    if (r.query.empty()) {
      res.set_header("Set-Cookie", "zlsid=lv1; Path=/");
      res.set_content(
          page(
              dentists + "?lapa=2&amp;sort=abc",
              block(
                  "smaids", "Zobu kl\u012bnika <b>Smaids</b>",
                  R"(<div class="list__address">Br&#299;v&#299;bas iela 1, R&#299;ga LV-1010</div>)"
                  R"(<a href="tel:+37167000001" class="media-list__link"><i class="fas fa-phone-square"></i>)"
                  R"(<span>67 000 001</span></a>)"
                  R"(<a href="https://smaids.lv/?utm_source=zl&amp;id=7" class="media-list__link">)"
                  R"(<i class="fas fa-globe"></i></a>)"
                  R"(<a href="https://maps.test/?destination=56.95,24.12">)"
                  R"(<ul><li class="hashtags__item">3 Zob&#257;rstniec&#299;ba</li></ul>)") +
                  block("ozols", "Dr. Ozols") + block("liepa", "Liepa")),
          "text/html");
    } else if (r.query == "lapa=2&sort=abc") {
      res.set_content(page(dentists + "?lapa=3", block("berzs", "Berzs") + block("kalns", "Kalns")),
                      "text/html");
    } else if (r.query == "lapa=3") {
      // Only known listings: the chain ends here although it goes on.
      res.set_content(page(dentists + "?lapa=4", block("smaids", "Smaids") + block("ozols", "Ozols")),
                      "text/html");
    } else {
      // Any other query, the fourth page included, fails; the request list checked at the end
      // shows it is never asked for.
      res.status = 500;
    }
  });
  site.on("GET", kBarbers,
          test::answer(200, page(site.url() + kBarbers + "/2",
                                 block("griezums", "Griezums") + block("kupls", "Kupls"))));
  // kBarbers + "/2" is "not found": the search ends there without error.

  test::AppRunner app(nlohmann::json{{"lv_zl", site.url() + "/meklet/"}});
  ASSERT_TRUE(app.up());
  // Two keywords and one place make two tasks, run in order with one cookie jar.
  auto state = app.runJob({{"sources", {"lv_zl"}},
                           {"keywords", {"Zob\u0101rsts", "Frizieris"}},
                           {"locations", {"R\u012bga centrs"}}});
  ASSERT_FALSE(state.is_null());

  ASSERT_EQ(state["tasks"].size(), 2u);
  for (const auto& task : state["tasks"]) {
    SCOPED_TRACE(task.dump());
    EXPECT_EQ(task["status"], "done");
    EXPECT_EQ(task["source"], "Zeltene Lapas (zl.lv)");
    // The dentists task counts five: the third page's two listings were already handed.
    EXPECT_EQ(task["done"], task["keyword"] == "Frizieris" ? 2 : 5);
    EXPECT_EQ(task["total"], task["done"]);
  }
  ASSERT_EQ(state["total"], 7);
  nlohmann::json first;
  for (const auto& b : state["changed"]) {
    // The listing is found by key, so nothing rests on the order of the changed list.
    if (b["key"] == "lv_zl:smaids") first = b;
  }
  ASSERT_FALSE(first.is_null());
  EXPECT_EQ(first["country"], "LV");
  // The <b> tag is stripped from the name, and the address text splits at its comma into the
  // street and "city zip".
  EXPECT_EQ(first["name"], "Zobu kl\u012bnika Smaids");
  EXPECT_EQ(first["street"], "Br\u012bv\u012bbas iela 1");
  EXPECT_EQ(first["city"], "R\u012bga");
  EXPECT_EQ(first["zip"], "LV-1010");
  EXPECT_EQ(first["phone"], "67 000 001");
  // The utm_source parameter is dropped, while id=7, joined by a decoded "&amp;", is kept.
  EXPECT_EQ(first["website"], "https://smaids.lv/?id=7");
  // The hashtag's leading count is dropped.
  EXPECT_EQ(first["category"], "Zob\u0101rstniec\u012bba");
  // The coordinates come from the destination parameter of the map link.
  EXPECT_DOUBLE_EQ(first["lat"].get<double>(), 56.95);
  EXPECT_DOUBLE_EQ(first["lon"].get<double>(), 24.12);
  EXPECT_EQ(first["url"], site.url() + "/company/smaids/") << "the relative link resolved on the site";
  EXPECT_EQ(first["keyword"], "Zob\u0101rsts");
  EXPECT_EQ(first["location"], "R\u012bga centrs");

  struct Want {
    std::string path, query;
    bool cookie;
  };
  // Only the first request goes without the cookie; every later one, the barbers search included,
  // carries zlsid=lv1.
  std::vector<Want> want = {
      {kDentists, "", false},      {kDentists, "lapa=2&sort=abc", true},
      {kDentists, "lapa=3", true}, {kBarbers, "", true},  // the same job, the same cookie jar
      {kBarbers + "/2", "", true},
  };
  auto seen = site.requests();
  ASSERT_EQ(seen.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].path, want[i].path);
    EXPECT_EQ(seen[i].query, want[i].query);
    EXPECT_EQ(seen[i].header("Cookie"), want[i].cookie ? "zlsid=lv1" : "");
  }
}

}  // namespace
}  // namespace vnl
