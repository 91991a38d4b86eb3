// The Greek directory through the real executable: one job with a Greek keyword and place against a
// local fake of the site, which checks the escaped search address, the page parameter and the
// cookie the site set on the first page; a second place is refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/app_runner.h"
#include "support/fake_site.h"

namespace vnl {
namespace {

using test::FakeSite;
using test::SeenRequest;

// "οδοντίατρος", "αθήνα" and "πάτρα", escaped as path segments.
const std::string kDentist = "%CE%BF%CE%B4%CE%BF%CE%BD%CF%84%CE%AF%CE%B1%CF%84%CF%81%CE%BF%CF%82";
const std::string kAthens = "%CE%B1%CE%B8%CE%AE%CE%BD%CE%B1";
const std::string kPatras = "%CF%80%CE%AC%CF%84%CF%81%CE%B1";

// A result page of the site at base with listings first..first+count-1; the first one of every
// page carries all the fields, with its numbers as texts.
std::string resultPage(const std::string& base, int first, int count) {
  std::string items;
  for (int n = first; n < first + count; ++n) {
    if (!items.empty()) items += ',';
    const std::string id = std::to_string(1000 + n);
    if (n == first) {
      items += R"({"item":{"@type":"Dentist","@id":"https://www.vrisko.test/details/)" + id +
               R"(","name":"Οδοντιατρείο )" + std::to_string(n) + R"(","url":")" + base + "/details/" + id +
               R"(/x","telephone":["210 000 )" + std::to_string(n) +
               R"(","697"],"email":"info@d.gr",)"
               R"("sameAs":["https://www.facebook.com/d","https://d.gr/"],)"
               R"("address":{"streetAddress":"Σταδίου 1","postalCode":"105 59",)"
               R"("addressLocality":"Αθήνα - Σύνταγμα","addressRegion":"Αττική"},)"
               R"("location":{"geo":{"latitude":"37.97","longitude":"23.73"}},)"
               R"("aggregateRating":{"ratingValue":"4.5","reviewCount":"8"}}})";
    } else {
      items += R"({"item":{"@type":"LocalBusiness","@id":"https://www.vrisko.test/details/)" + id +
               R"(","name":"Οδοντιατρείο )" + std::to_string(n) + R"("}})";
    }
  }
  return R"(<html><script type="application/ld+json">{"@graph":[{"@type":"ItemList","itemListElement":[)" +
         items + "]}]}</script></html>";
}

TEST(VriskoApp, GreekSearchPagedWithItsCookie) {
  FakeSite site;
  const std::string athens = "/search/" + kDentist + "/" + kAthens + "/";
  // Athens: 20 + 20 + 3 listings; the first page sets a cookie that the later ones must carry.
  site.on("GET", athens, [base = site.url()](const SeenRequest& r, httplib::Response& res) {
    if (r.query.empty()) {
      res.set_header("Set-Cookie", "vsid=gr1; Path=/");
      res.set_content(resultPage(base, 1, 20), "text/html");
    } else if (r.query == "page=1") {
      res.set_content(resultPage(base, 21, 20), "text/html");
    } else if (r.query == "page=2") {
      res.set_content(resultPage(base, 41, 3), "text/html");
    } else {
      res.status = 404;
    }
  });
  site.on("GET", "/search/" + kDentist + "/" + kPatras + "/",
          test::answer(403, "<title>Access Denied</title>"));

  test::AppRunner app(nlohmann::json{{"gr_vrisko", site.url()}});
  ASSERT_TRUE(app.up());
  auto state = app.runJob(
      {{"sources", {"gr_vrisko"}}, {"keywords", {"Οδοντίατρος"}}, {"locations", {"Αθήνα", "Πάτρα"}}});
  ASSERT_FALSE(state.is_null());

  ASSERT_EQ(state["tasks"].size(), 2u);
  EXPECT_EQ(state["tasks"][0]["status"], "done");
  EXPECT_EQ(state["tasks"][0]["done"], 43);
  EXPECT_EQ(state["tasks"][0]["total"], 43);
  EXPECT_EQ(state["tasks"][1]["status"], "blocked");

  ASSERT_EQ(state["total"], 43);
  const auto& first = state["changed"][0];
  EXPECT_EQ(first["key"], "gr_vrisko:1001");
  EXPECT_EQ(first["source"], "gr_vrisko");
  EXPECT_EQ(first["country"], "GR");
  EXPECT_EQ(first["name"], "Οδοντιατρείο 1");
  EXPECT_EQ(first["category"], "Dentist");
  EXPECT_EQ(first["street"], "Σταδίου 1");
  EXPECT_EQ(first["zip"], "105 59");
  EXPECT_EQ(first["city"], "Αθήνα");
  EXPECT_EQ(first["district"], "Σύνταγμα");
  EXPECT_EQ(first["region"], "Αττική");
  EXPECT_EQ(first["phone"], "210 000 1");
  EXPECT_EQ(first["email"], "info@d.gr");
  EXPECT_EQ(first["website"], "https://d.gr/");
  EXPECT_EQ(first["rating"], 4.5);
  EXPECT_EQ(first["reviews"], 8);
  EXPECT_EQ(first["lat"], 37.97);
  EXPECT_EQ(first["url"], site.url() + "/details/1001/x");
  EXPECT_EQ(first["keyword"], "Οδοντίατρος");
  EXPECT_EQ(first["location"], "Αθήνα");
  EXPECT_EQ(state["changed"][1]["category"], "Οδοντίατρος");  // none on the page: the keyword

  auto seen = site.requests();
  ASSERT_EQ(seen.size(), 4u);
  const char* queries[] = {"", "page=1", "page=2"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].path, athens);
    EXPECT_EQ(seen[i].query, queries[i]);
    EXPECT_EQ(seen[i].header("Cookie"), i == 0 ? "" : "vsid=gr1");
  }
  EXPECT_EQ(seen[3].path, "/search/" + kDentist + "/" + kPatras + "/");
  EXPECT_EQ(seen[3].header("Cookie"), "vsid=gr1");
}

}  // namespace
}  // namespace vnl
