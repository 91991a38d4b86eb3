// The Nordic directories through the real executable: one job over all three against a local fake
// site, with paging, a cookie carried within the job, a block, and detail pages for e-mails.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/app_runner.h"
#include "support/fake_site.h"

namespace vnl {
namespace {

using test::FakeSite;
using test::SeenRequest;

// A result page announcing total hits, with JSON-LD items first..first+count-1 whose pages are on
// site.
std::string resultPage(const std::string& site, int first, int count, int total) {
  std::string items;
  for (int n = first; n < first + count; ++n) {
    if (!items.empty()) items += ',';
    items += R"({"item":{"@type":"Dentist","name":"Tannlege )" + std::to_string(n) + R"(","url":")" + site +
             "/tannlege-" + std::to_string(n) + "/" + std::to_string(100 + n) + R"(/bedrift"}})";
  }
  return R"(<script>{"hits\":{\"companies\":)" + std::to_string(total) +
         R"(}}</script><script type="application/ld+json">{"@graph":[{"@type":"ItemList","itemListElement":[)" +
         items + "]}]}</script>";
}

TEST(EniroApp, OneJobOverTheThreeSites) {
  FakeSite site;
  // Norway: 25 listings announced as 27; the first page sets a cookie that the second must carry.
  site.on("GET", "/tannlege+oslo/bedrifter", [&](const SeenRequest&, httplib::Response& res) {
    res.set_header("Set-Cookie", "sid=nordic; Path=/");
    res.set_content(resultPage(site.url(), 1, 25, 27), "text/html");
  });
  site.on("GET", "/tannlege+oslo/bedrifter/2", test::answer(200, resultPage(site.url(), 26, 2, 27)));
  site.on("GET", "/tannlege-1/101/bedrift",
          test::answer(200, R"(<script type="application/ld+json">{"@graph":[{"@id":"x#business",)"
                            R"("email":"post@tannlege1.no"}]}</script>)"));
  // Sweden: the list word goes out escaped.
  site.on("GET", "/tannlege+oslo/f%C3%B6retag", test::answer(200, resultPage(site.url(), 500, 1, 1)));
  // Denmark refuses.
  site.on("GET", "/tannlege+oslo/firmaer", test::answer(403, "<title>Access Denied</title>"));

  const std::string base = site.url();
  test::AppRunner app(nlohmann::json{{"no_gulesider", base}, {"se_eniro", base}, {"dk_krak", base}});
  ASSERT_TRUE(app.up());
  auto state = app.runJob({{"sources", {"no_gulesider", "se_eniro", "dk_krak"}},
                           {"keywords", {"Tannlege"}},
                           {"locations", {"Oslo"}},
                           {"detailEmail", true}});
  ASSERT_FALSE(state.is_null());

  ASSERT_EQ(state["tasks"].size(), 3u);
  EXPECT_EQ(state["tasks"][0]["status"], "done");
  EXPECT_EQ(state["tasks"][0]["done"], 27);
  EXPECT_EQ(state["tasks"][1]["status"], "done");
  EXPECT_EQ(state["tasks"][2]["status"], "blocked");

  ASSERT_EQ(state["total"], 28);
  const auto& first = state["changed"][0];
  EXPECT_EQ(first["key"], "no_gulesider:101");
  EXPECT_EQ(first["source"], "no_gulesider");
  EXPECT_EQ(first["country"], "NO");
  EXPECT_EQ(first["category"], "Dentist");
  EXPECT_EQ(first["email"], "post@tannlege1.no");  // from its detail page
  EXPECT_EQ(first["keyword"], "Tannlege");
  EXPECT_EQ(first["location"], "Oslo");
  const auto& swedish = state["changed"][27];
  EXPECT_EQ(swedish["key"], "se_eniro:600");
  EXPECT_EQ(swedish["country"], "SE");

  bool secondPageCarriedCookie = false;
  size_t detailRequests = 0;
  for (const auto& r : site.requests()) {
    if (r.path == "/tannlege+oslo/bedrifter/2") secondPageCarriedCookie = r.header("Cookie") == "sid=nordic";
    if (r.path.ends_with("/bedrift")) ++detailRequests;
    EXPECT_EQ(r.header("Accept-Language"), "de-DE,de;q=0.9,en;q=0.6,fr;q=0.5");
  }
  EXPECT_TRUE(secondPageCarriedCookie);
  EXPECT_EQ(detailRequests, 28u);  // every listing without an e-mail, Swedish one included
}

}  // namespace
}  // namespace vnl
