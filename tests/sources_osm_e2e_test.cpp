// The OpenStreetMap sources in the real executable: a job started through the API searches local
// fake Nominatim and Overpass servers; the listings arrive in the state feed, and the requests the
// servers got carry the program's own identification and the exact query texts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "fetch/url.h"
#include "support/app_runner.h"
#include "support/fake_site.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using json = nlohmann::json;
using test::answer;
using test::FakeSite;
using test::SeenRequest;

const std::string kUserAgent = "Varnolist/1.9.1 (+https://varnolist.example; business directory desktop app)";

std::string fixture(const std::string& name) {
  return test::readFile(std::filesystem::path(VNL_FIXTURES_DIR) / "osm" / name);
}

std::string queryText(const SeenRequest& r) {
  auto fields = parseQuery(r.body);
  return fields.count("data") && fields["data"].size() == 1 ? fields["data"][0] : "(no single data field)";
}

// A listing of overpass_dentists.json as the state feed carries it after the first search.
json listing(std::string key, std::string country, std::string name, std::string street, std::string zip,
             std::string city, std::string district, std::string region, std::string phone, std::string email,
             std::string website, double lat, double lon, std::string url) {
  return {{"key", key},
          {"source", "de_osm"},
          {"country", country},
          {"name", name},
          {"category", "dentist"},
          {"street", street},
          {"zip", zip},
          {"city", city},
          {"district", district},
          {"region", region},
          {"phone", phone},
          {"email", email},
          {"website", website},
          {"rating", 0},
          {"reviews", 0},
          {"lat", lat},
          {"lon", lon},
          {"url", url},
          {"keyword", "dentist"},
          {"location", ""}};
}

TEST(OSMExecutable, SearchesThroughTheFakeServices) {
  FakeSite nominatim;
  nominatim.on("GET", "/search", [](const SeenRequest& req, httplib::Response& res) {
    bool berlin = parseQuery(req.query)["q"] == std::vector<std::string>{"Berlin"};
    res.set_content(fixture(berlin ? "nominatim_berlin_relation.json" : "nominatim_nothing_found.json"),
                    "application/json");
  });
  const char* paths[4] = {"/api/interpreter", "/osm/tools/overpass/api/interpreter", "/api/interpreter",
                          "/api/interpreter"};
  std::vector<std::unique_ptr<FakeSite>> overpass;
  json urls = json::array();
  for (const char* path : paths) {
    overpass.push_back(std::make_unique<FakeSite>());
    overpass.back()->on("POST", path, [](const SeenRequest& req, httplib::Response& res) {
      bool byTag = queryText(req).find("amenity") != std::string::npos;
      res.set_content(fixture(byTag ? "overpass_dentists.json" : "overpass_remark_without_error.json"),
                      "application/json");
    });
    urls.push_back(overpass.back()->url() + path);
  }

  test::AppRunner app({{"overpass", urls},
                       {"nominatim", nominatim.url()},
                       {"osm_site", "https://osm.example"},
                       {"maker_site", "https://varnolist.example"}});
  ASSERT_TRUE(app.up());
  // The dictionary is the built-in one: "dentist" has the tags amenity=dentist|healthcare=dentist;
  // the second keyword is in no entry and is searched by name.
  json state = app.runJob({{"sources", {"de_osm"}},
                           {"keywords", {"dentist", "Müller & Söhne (Bau)"}},
                           {"locations", {"", "Berlin", "berlin", "Atlantis"}},
                           {"maxPerSearch", 100}});
  ASSERT_FALSE(state.is_null());

  // Task rows: an unknown place is a successful search without listings.
  struct Row {
    std::string keyword, loc;
    int done;
  } rows[] = {{"dentist", "", 4},
              {"dentist", "Berlin", 4},
              {"dentist", "berlin", 4},
              {"dentist", "Atlantis", 0},
              {"Müller & Söhne (Bau)", "", 0},
              {"Müller & Söhne (Bau)", "Berlin", 0},
              {"Müller & Söhne (Bau)", "berlin", 0},
              {"Müller & Söhne (Bau)", "Atlantis", 0}};
  ASSERT_EQ(state["tasks"].size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const json& t = state["tasks"][i];
    EXPECT_EQ(t["source"], "OpenStreetMap");
    EXPECT_EQ(t["keyword"], rows[i].keyword);
    EXPECT_EQ(t["loc"], rows[i].loc);
    EXPECT_EQ(t["status"], "done");
    EXPECT_EQ(t["done"], rows[i].done);
    EXPECT_EQ(t["total"], rows[i].done);
  }

  // The listings, field by field: the first search stored them, the later ones were duplicates.
  std::vector<json> want = {
      listing("osm:node/240109189", "DE", "Zahnarztpraxis Dr. Anna Schmidt", "Unter den Linden 12", "10117",
              "Berlin", "Mitte", "Berlin", "+49 30 1234567", "praxis@schmidt-zahn.example",
              "https://schmidt-zahn.example/", 52.5163, 13.3777, "https://osm.example/node/240109189"),
      listing("osm:way/4321", "CH", "Dental Care Zürich", "Marktgasse  1a", "", "Zürich", "Altstadt",
              "Zürich", "+41 44 555 00 00", "info@dental.example", "https://dental.example", 47.3769, 8.5417,
              "https://osm.example/way/4321"),
      listing("osm:relation/99", "DE", "Zahnklinik Aschheim", "", "", "Aschheim", "", "", ";089 1234", "",
              "https://klinik.example", 48.1374, 11.5755, "https://osm.example/relation/99"),
      listing("osm:node/9", "DE", "Smile & Co", "5", "", "", "", "", "+44 7700 900000", "",
              "https://smile.example", 53, -2, "https://osm.example/node/9"),
  };
  ASSERT_EQ(state["total"], want.size());
  ASSERT_EQ(state["changed"].size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    json got = state["changed"][i];
    EXPECT_EQ(got["i"], i);
    for (auto& [field, value] : want[i].items()) {
      SCOPED_TRACE(want[i]["key"].get<std::string>() + " " + field);
      EXPECT_EQ(got[field], value);
    }
  }

  // Log lines of the source: a query per search that found a place, the unknown place twice.
  std::vector<std::string> sourceLines;
  for (const auto& l : state["logs"]) {
    std::string code = l["code"];
    if (code.starts_with("osm_") || code == "loc_unknown") sourceLines.push_back(code + " " + l["p"].dump());
  }
  std::string query = "osm_query {\"src\":\"OpenStreetMap\",\"srv\":\"" + overpass[0]->host() + "\"}";
  std::string unknown = R"(loc_unknown {"loc":"Atlantis","src":"OpenStreetMap"})";
  EXPECT_EQ(sourceLines,
            (std::vector<std::string>{query, query, query, unknown, query, query, query, unknown}));

  // Geocoding: "Berlin" once (the second spelling comes from the cache), the unknown place each time.
  auto gets = nominatim.requests();
  ASSERT_EQ(gets.size(), 3u);
  const char* places[] = {"Berlin", "Atlantis", "Atlantis"};
  for (size_t i = 0; i < gets.size(); ++i) {
    SCOPED_TRACE(places[i]);
    EXPECT_EQ(gets[i].path, "/search");
    EXPECT_EQ(gets[i].query, std::string("countrycodes=de&format=jsonv2&limit=1&q=") + places[i]);
    EXPECT_EQ(gets[i].header("User-Agent"), kUserAgent);
  }

  // Overpass: every query went to the first server, which answered.
  for (size_t i = 1; i < overpass.size(); ++i) EXPECT_EQ(overpass[i]->requestCount(), 0u);
  auto posts = overpass[0]->requests();
  ASSERT_EQ(posts.size(), 6u);
  const std::string countryArea = R"(area["ISO3166-1"="DE"]["boundary"="administrative"]->.a;)";
  const std::string berlinArea = "area(id:3600062422)->.a;";
  const std::string byTag = R"((nwr["amenity"="dentist"](area.a);nwr["healthcare"="dentist"](area.a););)";
  const std::string byName = R"q((nwr["name"~"Müller & Söhne \\(Bau\\)",i](area.a););)q";
  const std::string header = "[out:json][timeout:90];", output = "out center tags qt 200;";
  std::vector<std::string> texts = {
      // The worked example: header, area of DE, one clause per alternative, output with limit 200.
      "[out:json][timeout:90];"
      R"(area["ISO3166-1"="DE"]["boundary"="administrative"]->.a;)"
      "("
      R"(nwr["amenity"="dentist"](area.a);)"
      R"(nwr["healthcare"="dentist"](area.a);)"
      ");out center tags qt 200;",
      header + berlinArea + byTag + output,
      header + berlinArea + byTag + output,
      header + countryArea + byName + output,
      header + berlinArea + byName + output,
      header + berlinArea + byName + output,
  };
  for (size_t i = 0; i < posts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(posts[i].path, "/api/interpreter");
    EXPECT_EQ(queryText(posts[i]), texts[i]);
    EXPECT_EQ(posts[i].header("User-Agent"), kUserAgent);
    EXPECT_EQ(posts[i].header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
    EXPECT_EQ(posts[i].header("Accept"), "application/json,*/*;q=0.5");
  }
  // The form on the wire: one field, url-encoded, non-ASCII as UTF-8 bytes.
  EXPECT_TRUE(posts[3].body.starts_with(
      "data=%5Bout%3Ajson%5D%5Btimeout%3A90%5D%3Barea%5B%22ISO3166-1%22%3D%22DE%22%5D"))
      << posts[3].body;
  EXPECT_NE(posts[3].body.find("%22name%22~%22M%C3%BCller+%26+S%C3%B6hne+%5C%5C%28Bau%5C%5C%29%22%2Ci%5D"),
            std::string::npos)
      << posts[3].body;
}

TEST(OSMExecutable, AListingSiteThatLeadsToTheProgramItselfIsNotFollowed) {
  // The web sites of the listings redirect to the program's own quit route, each through another
  // way of writing a loopback address; the e-mail look-up must not end the program in the middle
  // of the job.
  const std::vector<std::string> hosts = {"127.0.0.1", "localhost", "127.1",           "2130706433",
                                          "0x7f.1",    "0.0.0.0",   "[::ffff:127.0.0.1]", "[::1]"};
  std::atomic<int> appPort{0};
  FakeSite site;
  json nodes = json::array();
  for (size_t i = 0; i < hosts.size(); ++i) {
    const std::string host = hosts[i];
    site.on("GET", "/" + std::to_string(i), [&appPort, host](const SeenRequest&, httplib::Response& res) {
      res.set_redirect("http://" + host + ":" + std::to_string(appPort.load()) + "/api/quit");
    });
    nodes.push_back({{"type", "node"},
                     {"id", 7 + i},
                     {"lat", 52.5},
                     {"lon", 13.4},
                     {"tags",
                      {{"amenity", "dentist"},
                       {"name", "Praxis " + std::to_string(i)},
                       {"website", site.url() + "/" + std::to_string(i)}}}});
  }
  FakeSite overpass;
  overpass.on("POST", "/api/interpreter",
              answer(200, json{{"elements", nodes}}.dump(), {{"Content-Type", "application/json"}}));
  FakeSite nominatim;

  const std::string interpreter = overpass.url() + "/api/interpreter";
  test::AppRunner app({{"overpass", {interpreter, interpreter, interpreter, interpreter}},
                       {"nominatim", nominatim.url()},
                       {"osm_site", "https://osm.example"},
                       {"maker_site", "https://varnolist.example"}});
  ASSERT_TRUE(app.up());
  appPort = app.port();
  json state = app.runJob(
      {{"sources", {"de_osm"}}, {"keywords", {"dentist"}}, {"locations", {""}}, {"websiteEmail", true}});
  ASSERT_FALSE(state.is_null());
  ASSERT_EQ(state["changed"].size(), hosts.size());
  for (const auto& row : state["changed"]) EXPECT_EQ(row["email"], "") << row["name"];
  EXPECT_EQ(site.requestCount(), hosts.size()) << "each site asked once, and nothing else followed";
  // A quit request would end the program half a second after it came in; well after that, the
  // program still answers.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(app.get("/api/info").status, 200);
}

}  // namespace
}  // namespace vnl
