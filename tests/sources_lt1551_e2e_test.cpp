// The Lithuanian directory through the real executable: one job of two searches against a local
// fake of the site, the query fields escaped and "city" sent empty, the arrow links followed
// (relative ones resolved against the site), paging ending at a page without arrow and at a page
// of known cards, with the first answer's cookie carried through the job.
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

std::string card(const std::string& path, const std::string& name, const std::string& inner = "") {
  return R"(<div class="tm-mcard"><h3 class="tm-mcard-title"><a href=")" + path + R"(">)" + name +
         "</a></h3>" + inner + "</div>";
}

std::string arrow(const std::string& href) {
  return R"(<ul class="uk-pagination"><li><a href=")" + href +
         R"("><i class="uk-icon-angle-right"></i></a></li></ul>)";
}

const std::string kDentists = "city=%C5%A0iauliai&keyword=Dant%C5%B3+gydytojas";
const std::string kBarbers = "city=&keyword=Kirpykla";

TEST(LT1551App, OneJobFollowsTheArrows) {
  FakeSite site;
  site.on("GET", "/paieska/", [&](const SeenRequest& r, httplib::Response& res) {
    if (r.query == kDentists) {
      res.set_header("Set-Cookie", "lt=1551; Path=/");
      res.set_content(
          card(
              "/imones/sypsena-12345/", "Klinika <b>\u0160ypsena</b>",
              R"(<div class="tm-mcard-sub">Odontologijos klinikos</div>)"
              R"(<div class="tm-mcard-address"><a href="https://maps.test/?api=1&amp;query=55.93%2C23.31">)"
              R"(Vilniaus g. 1, &Scaron;iauliai</a></div>)"
              R"(<a class="tm-mcard-call" href="tel:+37041000001"><i class="uk-icon-phone"></i> 841 000 001</a>)"
              R"(<a href="mailto:info@sypsena.lt?subject=x">Ra&scaron;yti</a>)"
              R"(<a href="https://sypsena.lt/" target="_blank" title="sypsena.lt"><i class="uk-icon-globe"></i></a>)") +
              card("/imones/dantys-2/", "Dantys") +
              // Relative to the site, with escaped "&": resolved against the site's root.
              arrow("paieska/?city=%C5%A0iauliai&amp;keyword=Dant%C5%B3+gydytojas&amp;page=2"),
          "text/html");
    } else if (r.query == kDentists + "&page=2") {
      res.set_content(card("/imones/zobai-3", "Zobai") + arrow(site.url() + "/paieska/puslapis-3"),
                      "text/html");
    } else if (r.query == kBarbers) {
      res.set_content(card("/imones/kirpykla-7/", "Kirpykla") + arrow("/paieska/kirpyklos-2"), "text/html");
    } else {
      res.status = 500;
    }
  });
  // Page 3 of the dentists has no arrow; page 2 of the barbers only repeats a known card and
  // points on, which is not followed.
  site.on("GET", "/paieska/puslapis-3", test::answer(200, card("/imones/burna-4", "Burna")));
  site.on("GET", "/paieska/kirpyklos-2",
          test::answer(200, card("/imones/kirpykla-7/", "Kirpykla") + arrow("/paieska/kirpyklos-3")));

  test::AppRunner app(nlohmann::json{{"lt_1551", site.url()}});
  ASSERT_TRUE(app.up());
  auto dentists = app.runJob(
      {{"sources", {"lt_1551"}}, {"keywords", {"Dant\u0173 gydytojas"}}, {"locations", {"\u0160iauliai"}}});
  ASSERT_FALSE(dentists.is_null());
  // No place: the "city" field goes out empty. A new job starts with an empty cookie jar.
  auto barbers = app.runJob({{"sources", {"lt_1551"}}, {"keywords", {"Kirpykla"}}});
  ASSERT_FALSE(barbers.is_null());

  ASSERT_EQ(dentists["tasks"].size(), 1u);
  EXPECT_EQ(dentists["tasks"][0]["status"], "done");
  EXPECT_EQ(dentists["tasks"][0]["source"], "1551.lt");
  EXPECT_EQ(dentists["tasks"][0]["done"], 4);
  EXPECT_EQ(dentists["tasks"][0]["total"], 4);
  ASSERT_EQ(barbers["tasks"].size(), 1u);
  EXPECT_EQ(barbers["tasks"][0]["status"], "done");
  EXPECT_EQ(barbers["tasks"][0]["done"], 1);

  nlohmann::json first;
  for (const auto& b : dentists["changed"]) {
    if (b["key"] == "lt_1551:12345") first = b;
  }
  ASSERT_FALSE(first.is_null());
  EXPECT_EQ(first["country"], "LT");
  EXPECT_EQ(first["name"], "Klinika \u0160ypsena");
  EXPECT_EQ(first["category"], "Odontologijos klinikos");
  EXPECT_EQ(first["street"], "Vilniaus g. 1");
  EXPECT_EQ(first["city"], "\u0160iauliai");
  EXPECT_EQ(first["phone"], "841 000 001");
  EXPECT_EQ(first["email"], "info@sypsena.lt");
  EXPECT_EQ(first["website"], "https://sypsena.lt/");
  EXPECT_DOUBLE_EQ(first["lat"].get<double>(), 55.93);
  EXPECT_DOUBLE_EQ(first["lon"].get<double>(), 23.31);
  EXPECT_EQ(first["url"], site.url() + "/imones/sypsena-12345/");
  EXPECT_EQ(first["keyword"], "Dant\u0173 gydytojas");
  EXPECT_EQ(first["location"], "\u0160iauliai");
  EXPECT_EQ(dentists["total"], 4);

  struct Want {
    std::string path, query, cookie;
  };
  std::vector<Want> want = {
      {"/paieska/", kDentists, ""},           {"/paieska/", kDentists + "&page=2", "lt=1551"},
      {"/paieska/puslapis-3", "", "lt=1551"}, {"/paieska/", kBarbers, ""},
      {"/paieska/kirpyklos-2", "", ""},
  };
  auto seen = site.requests();
  ASSERT_EQ(seen.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].path, want[i].path);
    EXPECT_EQ(seen[i].query, want[i].query);
    EXPECT_EQ(seen[i].header("Cookie"), want[i].cookie);
  }
}

}  // namespace
}  // namespace vnl
