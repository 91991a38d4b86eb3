// The Benelux directories through the real executable: one job over both sites against a local
// fake that redirects the search to its listing address, pages on it, and refuses one site.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/app_runner.h"
#include "support/fake_site.h"

namespace vnl {
namespace {

using test::FakeSite;
using test::SeenRequest;

// Each listing carries its data in a data-small-result attribute whose JSON quotes are written as
// &quot;, with title "Bakkerij n" and href "/b/Ln/". For example, resultPage(21, 3, 23) gives
// listings L21 to L23 under a note of 23 results.
std::string resultPage(int first, int count, int total) {
  std::string out = "<h1>" + std::to_string(total) + " resultaten</h1>";
  for (int n = first; n < first + count; ++n) {
    out += R"(<li id="L)" + std::to_string(n) +
           R"(" class="result-item" data-small-result="{&quot;title&quot;:&quot;Bakkerij )" +
           std::to_string(n) + R"(&quot;,&quot;href&quot;:&quot;/b/L)" + std::to_string(n) +
           R"(/&quot;}"></li>)";
  }
  return out;
}

TEST(PagesDorApp, OneJobOverBothSites) {
  FakeSite nl, be;
  // The Dutch search form answers with a 302 to the listing address, so the run only gets results
  // if it follows the redirect and then pages from "/gent/bakker/".
  nl.on("GET", "/nl/bedrijven/", [](const SeenRequest&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/gent/bakker/");
  });
  // Page 1 holds 20 of the 23 hits and page 2 holds the last 3, so the count reaches the total
  // after two listing pages.
  nl.on("GET", "/gent/bakker/", test::answer(200, resultPage(1, 20, 23)));
  nl.on("GET", "/gent/bakker/2/", test::answer(200, resultPage(21, 3, 23)));
  // The Belgian site refuses with 403, which the job must report as a blocked task without failing
  // the Dutch one.
  be.on("GET", "/bedrijven/", test::answer(403, "<title>Access Denied</title>"));

  // The configuration points each source name at its fake's base URL.
  test::AppRunner app(nlohmann::json{{"nl_goudengids", nl.url()}, {"be_pagesdor", be.url()}});
  ASSERT_TRUE(app.up());
  auto state = app.runJob({{"sources", {"nl_goudengids", "be_pagesdor"}},
                           {"keywords", {"bakker"}},
                           {"locations", {"Gent centrum"}}});
  ASSERT_FALSE(state.is_null());

  ASSERT_EQ(state["tasks"].size(), 2u);
  EXPECT_EQ(state["tasks"][0]["status"], "done");
  EXPECT_EQ(state["tasks"][0]["done"], 23);
  EXPECT_EQ(state["tasks"][0]["total"], 23);
  EXPECT_EQ(state["tasks"][1]["status"], "blocked");
  ASSERT_EQ(state["total"], 23);
  const auto& first = state["changed"][0];
  EXPECT_EQ(first["key"], "nl_goudengids:L1");
  EXPECT_EQ(first["country"], "NL");
  EXPECT_EQ(first["name"], "Bakkerij 1");
  // The listing's relative href is resolved against the Dutch fake's base.
  EXPECT_EQ(first["url"], nl.url() + "/b/L1/");

  auto seen = nl.requests();
  // The three requests are the form, page 1 and page 2, and the space in "Gent centrum" is sent as
  // "+".
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/nl/bedrijven/");
  EXPECT_EQ(seen[0].query, "what=bakker&where=Gent+centrum");
  EXPECT_EQ(seen[2].path, "/gent/bakker/2/");
  EXPECT_EQ(be.requestCount(), 1u);
}

}  // namespace
}  // namespace vnl
