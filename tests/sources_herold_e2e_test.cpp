// The Austrian directory through the real executable: two jobs against a local fake of the site
// that accepts only some forms of a place. The first job resolves its places (probing forms in
// order), pages, filters by postcode and logs an unknown place; the second finds the resolved
// place in the program's cache and probes only what was not resolved.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fetch/url.h"
#include "support/app_runner.h"
#include "support/fake_site.h"

namespace vnl {
namespace {

using json = nlohmann::json;
using test::FakeSite;
using test::SeenRequest;

// Each request of both jobs must carry exactly this User-Agent; the loop at the end compares it on
// every request the fake site saw.
const std::string kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
    "Safari/537.36";

// Writes an index in base 36, the way the state block refers to its elements: 47 gives "b" (47 %
// 36 = 11), then "1" (47 / 36), so "1b". The do-while makes 0 give "0" rather than an empty text.
std::string ref(size_t i) {
  std::string out;
  do {
    out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[i % 36]);
    i /= 36;
  } while (i > 0);
  return out;
}

// All fields are text; zip must start with digits because resultPage turns it into a number with
// std::stoi.
struct Listing {
  std::string sid, name, zip, phone;
};

// A result page announcing pages pages, its listings in the state block; every listing shares
// one address object except for its postcode, which is stored as a number.
std::string resultPage(const std::vector<Listing>& listings, int pages) {
  json objs = json::array();
  // Appends a value and returns the reference to its index. Inner add calls run before the outer
  // one, so a member's value always stands before the object that refers to it.
  auto add = [&](json v) {
    objs.push_back(std::move(v));
    return ref(objs.size() - 1);
  };
  // City and state are added once and every address refers to the same two elements.
  const std::string city = add(json{{"name", add("Wien")}});
  const std::string state = add(json{{"name", add("Wien")}, {"slug", add("wien")}});
  for (const auto& l : listings) {
    // The postcode is stored as a number inside a {"name": ...} object, so the reader must turn
    // 1010 back into the text "1010".
    const std::string address = add(json{{"street", add("Graben 1")},
                                         {"zip", add(json{{"name", add(std::stoi(l.zip))}})},
                                         {"city", city},
                                         {"state", state}});
    const std::string phone = add(json{{"type", add("PHONE")}, {"value", add(l.phone)}});
    // The address reference carries a trailing "!", which must still resolve to the address
    // element.
    add(json{{"sid", add(l.sid)},
             {"name", add(l.name)},
             {"cryptedSid", add("X" + l.sid)},
             {"slug", add("slug-" + l.sid)},
             {"address", address + "!"},
             {"contacts", add(json::array({phone}))}});
  }
  // "Seite 1 / N" announces the page count; the state goes in a qwik/json script as {"ctx",
  // "objs"}.
  return "<html><body><nav>Seite 1 / " + std::to_string(pages) + "</nav><script type=\"qwik/json\">" +
         json{{"ctx", json::object()}, {"objs", objs}}.dump() + "</script></body></html>";
}

// Expected view of one request: the decoded geo field, the page number, the raw query string and
// the Cookie header.
struct Seen {
  std::string geo, page, query, cookie;
};

TEST(HeroldApp, PlacesAreResolvedOncePerRunAndPagedThroughTheSite) {
  FakeSite site;
  // Only three geo forms and a request without geo get listings; any other form gets a 404, which
  // is how the fake rejects a form and makes the program try the next one.
  site.on("GET", "/gelbe-seiten/suche/", [](const SeenRequest& r, httplib::Response& res) {
    Values f = parseQuery(r.query);
    const std::string geo = f.count("geo") ? f["geo"].at(0) : "(none)";
    const std::string page = f.count("seite") ? f["seite"].at(0) : "1";
    if (geo == "Wien (Stadt), Wien" && page == "1") {
      // The cookie is set only on the first page, so "hsid=at1" on later requests shows the client
      // kept it.
      res.set_header("Set-Cookie", "hsid=at1; Path=/");
      res.set_content(resultPage({{"w1", "Bäckerei Eins", "1010", "43 1 111"},
                                  {"w2", "Bäckerei Zwei", "1020", "43 1 222"},
                                  {"w3", "Bäckerei Drei", "1030", "01 333"}},
                                 2),
                      "text/html");
    } else if (geo == "Wien (Stadt), Wien" && page == "2") {
      res.set_content(resultPage({{"w4", "Bäckerei Vier", "1040", "43 1 444"}}, 2), "text/html");
    } else if (geo == "Burgenland") {
      // Two listings have postcode 2500 and one has 7000, so the filter for "2500" keeps b1 and
      // b3.
      res.set_content(resultPage({{"b1", "Baden Eins", "2500", "43 2252 1"},
                                  {"b2", "Eisenstadt", "7000", "43 2682 2"},
                                  {"b3", "Baden Zwei", "2500", "43 2252 3"}},
                                 1),
                      "text/html");
    } else if (geo == "(none)") {
      res.set_content(resultPage({{"w1", "Bäckerei Eins", "1010", "43 1 111"}}, 1), "text/html");
    } else {
      // A 404 rejects this form but is not an error: probing continues, and "Baden, Wien" ends as
      // an unknown place.
      res.status = 404;
      res.set_content("<html>Keine Treffer</html>", "text/html");
    }
  });

  test::AppRunner app(json{{"at_herold", site.url()}});
  ASSERT_TRUE(app.up());
  const std::string keyword = "Bäcker & Söhne";

  // First job: "Wien" is accepted in its second form, "2500" through its second state, and no
  // form of "Baden, Wien" (with a comma: only as typed).
  json first = app.runJob({{"sources", {"at_herold"}},
                           {"keywords", {keyword}},
                           {"locations", {"Wien", "2500", "Baden, Wien"}},
                           {"delayMs", 300}});
  ASSERT_FALSE(first.is_null());
  ASSERT_EQ(first["tasks"].size(), 3u);
  struct Row {
    const char* loc;
    int done, total;
  } rows[] = {{"Wien", 4, 4}, {"2500", 2, 2}, {"Baden, Wien", 0, 0}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].loc);
    EXPECT_EQ(first["tasks"][i]["source"], "Herold Gelbe Seiten");
    EXPECT_EQ(first["tasks"][i]["loc"], rows[i].loc);
    EXPECT_EQ(first["tasks"][i]["status"], "done");
    EXPECT_EQ(first["tasks"][i]["done"], rows[i].done);
    EXPECT_EQ(first["tasks"][i]["total"], rows[i].total);
  }
  std::vector<std::string> unknown;
  for (const auto& l : first["logs"]) {
    if (l["code"] == "loc_unknown") unknown.push_back(l["p"].dump());
  }
  EXPECT_EQ(unknown, std::vector<std::string>{R"({"loc":"Baden, Wien","src":"Herold Gelbe Seiten"})"});

  // Six listings in all: four from Wien plus b1 and b3.
  ASSERT_EQ(first["total"], 6);
  json want = {{"key", "at_herold:w1"},
               {"source", "at_herold"},
               {"country", "AT"},
               {"name", "Bäckerei Eins"},
               {"category", ""},
               {"street", "Graben 1"},
               {"zip", "1010"},
               {"city", "Wien"},
               {"district", ""},
               {"region", "Wien"},
               {"phone", "+43 1 111"},
               {"email", ""},
               {"website", ""},
               {"rating", 0},
               {"reviews", 0},
               {"lat", 0},
               {"lon", 0},
               {"url", site.url() + "/gelbe-seiten/wien/Xw1/slug-w1/"},
               {"keyword", keyword},
               {"location", "Wien"}};
  for (auto& [field, value] : want.items()) {
    SCOPED_TRACE(field);
    EXPECT_EQ(first["changed"][0][field], value);
  }
  std::vector<std::string> keys, phones;
  for (const auto& b : first["changed"]) {
    keys.push_back(b["key"]);
    phones.push_back(b["phone"]);
  }
  // Wien's listings come in page order, then the 2500 listings; b2 is missing because its postcode
  // is 7000.
  EXPECT_EQ(keys, (std::vector<std::string>{"at_herold:w1", "at_herold:w2", "at_herold:w3", "at_herold:w4",
                                            "at_herold:b1", "at_herold:b3"}));
  EXPECT_EQ(phones[2], "01 333");
  EXPECT_EQ(first["changed"][4]["location"], "2500");

  const size_t firstJobRequests = site.requestCount();

  // Second job: the resolved place, typed differently, is not probed; the unknown one is probed
  // again; the whole country is asked without "geo".
  json second = app.runJob({{"sources", {"at_herold"}},
                            {"keywords", {keyword}},
                            {"locations", {" wien ", "Baden, Wien", ""}},
                            {"delayMs", 300}});
  ASSERT_FALSE(second.is_null());
  ASSERT_EQ(second["tasks"].size(), 3u);
  // " wien " is matched to the cached form despite its spaces and case; the place without geo
  // gives only w1.
  EXPECT_EQ(second["tasks"][0]["done"], 4);
  EXPECT_EQ(second["tasks"][1]["done"], 0);
  EXPECT_EQ(second["tasks"][2]["done"], 1);
  EXPECT_EQ(second["total"], 6) << "the listings of the second job were found before";

  // The keyword is sent as UTF-8 percent-escapes, with "+" for spaces and "%26" for the ampersand.
  const std::string term = "term=B%C3%A4cker+%26+S%C3%B6hne";
  const std::string wien = "geo=Wien+%28Stadt%29%2C+Wien&" + term;
  // In the first job "Wien" is tried as typed (404), then accepted as "Wien (Stadt), Wien". That
  // answer serves as page 1, so only page 2 follows. "2500" tries Niederösterreich before
  // Burgenland. In the second job the cached Wien fetches its page 1 in the paging loop, without a
  // cookie, because the jar is new.
  std::vector<Seen> wantSeen = {
      // first job
      {"Wien", "1", "geo=Wien&" + term, ""},
      {"Wien (Stadt), Wien", "1", wien, ""},
      {"Wien (Stadt), Wien", "2", wien + "&seite=2", "hsid=at1"},  // the cookie of page 1
      {"Niederösterreich", "1", "geo=Nieder%C3%B6sterreich&" + term, "hsid=at1"},
      {"Burgenland", "1", "geo=Burgenland&" + term, "hsid=at1"},
      {"Baden, Wien", "1", "geo=Baden%2C+Wien&" + term, "hsid=at1"},
      // second job, with a cookie jar of its own
      {"Wien (Stadt), Wien", "1", wien, ""},
      {"Wien (Stadt), Wien", "2", wien + "&seite=2", "hsid=at1"},
      {"Baden, Wien", "1", "geo=Baden%2C+Wien&" + term, "hsid=at1"},
      {"(none)", "1", term, "hsid=at1"},
  };
  auto seen = site.requests();
  // Checked after the second job, so the six requests of the first job are the first six entries
  // of the list.
  EXPECT_EQ(firstJobRequests, 6u);
  ASSERT_EQ(seen.size(), wantSeen.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    Values f = parseQuery(seen[i].query);
    EXPECT_EQ(seen[i].method, "GET");
    EXPECT_EQ(seen[i].path, "/gelbe-seiten/suche/");
    // The geo field is compared decoded, and the whole query raw, so both the value and its
    // encoding are checked.
    EXPECT_EQ(f.count("geo") ? f["geo"].at(0) : "(none)", wantSeen[i].geo);
    EXPECT_EQ(seen[i].query, wantSeen[i].query);
    EXPECT_EQ(seen[i].header("Cookie"), wantSeen[i].cookie);
    EXPECT_EQ(seen[i].header("User-Agent"), kUserAgent);
    EXPECT_EQ(seen[i].header("Accept-Language"), "de-DE,de;q=0.9,en;q=0.6,fr;q=0.5");
    EXPECT_EQ(seen[i].header("Accept-Encoding"), "gzip");
  }
}

}  // namespace
}  // namespace vnl
