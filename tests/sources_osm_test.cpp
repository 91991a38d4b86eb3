// The OpenStreetMap source in-process: tag filters and query text, reply parsing, geocoding and its
// cache, handing records over, and the Overpass fail-over, against local fake Nominatim and
// Overpass servers with a fast client and a clock that records the pauses instead of waiting.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <deque>
#include <thread>

#include "dict/dictionary.h"
#include "fetch/client.h"
#include "fetch/context.h"
#include "fetch/url.h"
#include "sources/osm.h"
#include "sources/osm_parse.h"
#include "support/fake_site.h"
#include "support/instant_clock.h"
#include "support/temp_dir.h"

namespace vnl {

// gtest finds PrintTo through the argument's namespace. Defining it in vnl, outside the unnamed
// namespace, makes failed comparisons of Business values and vectors print their JSON.
void PrintTo(const Business& b, std::ostream* os) { *os << businessJSON(b); }

namespace {

using namespace std::chrono_literals;
using test::answer;
using test::FakeSite;
using test::Handler;
using test::SeenRequest;

// Every request to the fake Nominatim and Overpass servers must carry exactly this User-Agent
// text.
const std::string kUserAgent = "Varnolist/1.9.1 (+https://varnolist.example; business directory desktop app)";
// Passed as osmSite. Listing URLs are this base, the element type and the id, as in
// "/node/240109189".
const std::string kSite = "https://www.openstreetmap.org";
// The second server's path differs from the others. Tests that hit it show that the full
// configured URL, path included, is used and not only the host.
constexpr const char* kPaths[4] = {"/api/interpreter", "/osm/tools/overpass/api/interpreter",
                                   "/api/interpreter", "/api/interpreter"};

std::string fixture(const std::string& name) {
  return test::readFile(std::filesystem::path(VNL_FIXTURES_DIR) / "osm" / name);
}

Handler json200(std::string body) {
  return answer(200, std::move(body), {{"Content-Type", "application/json"}});
}

// The listings of overpass_dentists.json for a German search, in reply order.
std::vector<Business> dentists() {
  Business a;
  a.key = "osm:node/240109189";
  a.source = "de_osm";
  a.country = "DE";
  a.name = "Zahnarztpraxis Dr. Anna Schmidt";
  a.street = "Unter den Linden 12";
  a.zip = "10117";
  a.city = "Berlin";
  a.district = "Mitte";
  a.region = "Berlin";
  a.phone = "+49 30 1234567";  // the first of two numbers
  a.email = "praxis@schmidt-zahn.example";
  a.website = "https://schmidt-zahn.example/";
  a.lat = 52.5163;
  a.lon = 13.3777;
  a.url = kSite + "/node/240109189";

  Business b;  // a way: centre, fall-back tags, a two-letter addr:country
  b.key = "osm:way/4321";
  b.source = "de_osm";
  b.country = "CH";
  b.name = "Dental Care Zürich";
  b.street = "Marktgasse  1a";  // addr:place, then the house number as tagged
  b.city = "Zürich";            // addr:city is blank
  b.district = "Altstadt";
  b.region = "Zürich";
  b.phone = "+41 44 555 00 00";
  b.email = "info@dental.example";
  b.website = "https://dental.example";
  b.lat = 47.3769;
  b.lon = 8.5417;
  b.url = kSite + "/way/4321";

  Business c;  // a relation: three-letter addr:country ignored, a phone that starts with ";"
  c.key = "osm:relation/99";
  c.source = "de_osm";
  c.country = "DE";
  c.name = "Zahnklinik Aschheim";
  c.city = "Aschheim";
  c.phone = ";089 1234";
  c.website = "https://klinik.example";
  c.lat = 48.1374;
  c.lon = 11.5755;
  c.url = kSite + "/relation/99";

  Business d;  // unnamed and blank-named elements before it are left out
  d.key = "osm:node/9";
  d.source = "de_osm";
  d.country = "DE";
  d.name = "Smile & Co";
  d.street = "5";
  d.phone = "+44 7700 900000";
  d.website = "https://smile.example";
  d.lat = 53;
  d.lon = -2;
  d.url = kSite + "/node/9";
  return {a, b, c, d};
}

// A reply of n named nodes.
std::string namedNodes(int n) {
  // Nodes get ids 1..n, names "N1".."Nn" and the same position. Every one is named, so all n
  // become listings; the progress tests rely on n = 120 to cross steps of 50.
  std::string body = R"({"elements":[)";
  for (int i = 1; i <= n; ++i) {
    if (i > 1) body += ',';
    body += R"({"type":"node","id":)" + std::to_string(i) + R"(,"lat":1,"lon":2,"tags":{"name":"N)" +
            std::to_string(i) + R"("}})";
  }
  return body + "]}";
}

// The query text a request to an Overpass server carried in its form field "data".
std::string queryText(const SeenRequest& r) {
  // parseQuery maps each field name to its list of values. A body with zero or several "data"
  // fields yields the marker text, so the mismatch shows up in the failing EXPECT.
  auto fields = parseQuery(r.body);
  return fields.count("data") && fields["data"].size() == 1 ? fields["data"][0] : "(no single data field)";
}

// Four Overpass servers that answer from a script each.
class OverpassFarm {
 public:
  // Server i serves POST only at kPaths[i]. The next handler is taken under the lock but run after
  // the lock is released. A handler that hangs therefore holds up neither the other servers nor
  // script() calls from the test.
  OverpassFarm() {
    for (size_t i = 0; i < sites_.size(); ++i) {
      sites_[i] = std::make_unique<FakeSite>();
      sites_[i]->on("POST", kPaths[i], [this, i](const SeenRequest& req, httplib::Response& res) {
        Handler h;
        {
          std::lock_guard<std::mutex> lock(mu_);
          auto& q = scripts_[i];
          if (q.empty()) {
            // With nothing scripted the server answers 500, so a test that leaves a server
            // unscripted sees it fail.
            h = answer(500, "nothing scripted");
          } else {
            h = q.front();
            // Worked example: a script of {500, ok} answers 500 once, then ok to every later
            // request.
            if (q.size() > 1) q.pop_front();  // the last answer repeats
          }
        }
        h(req, res);
      });
    }
  }

  // Replaces the server's whole queue. It can be called while the servers already run, hence the
  // lock.
  void script(size_t i, std::vector<Handler> answers) {
    std::lock_guard<std::mutex> lock(mu_);
    scripts_[i].assign(answers.begin(), answers.end());
  }
  std::array<std::string, 4> urls() const {
    std::array<std::string, 4> out;
    for (size_t i = 0; i < 4; ++i) out[i] = sites_[i]->url() + kPaths[i];
    return out;
  }
  std::string host(size_t i) const { return sites_[i]->host(); }
  FakeSite& site(size_t i) { return *sites_[i]; }

 private:
  std::mutex mu_;  // guards scripts_
  std::array<std::deque<Handler>, 4> scripts_;
  // Members are destroyed in reverse order of declaration, which is why sites_ comes after
  // scripts_ and mu_.
  std::array<std::unique_ptr<FakeSite>, 4> sites_;  // last: stopped before the scripts go
};

// Records what a search hands over. Add returns false from the offer number stopAt on.
class Recorder : public Emitter {
 public:
  std::vector<Business> added;
  std::vector<std::string> logs;  // "code name=value ..."
  std::vector<std::pair<int64_t, int64_t>> progress;
  size_t stopAt = SIZE_MAX;
  std::function<void(const std::string&)> onLog;  // gets each formatted line

  // offers_ counts every offer, refused ones included. With stopAt 2, the first business is kept
  // and the second gets ++offers_ == 2 and is refused. That is the one-business "stopped" case of
  // RecordsHandedOver.
  bool Add(const Business& b) override {
    if (++offers_ >= stopAt) return false;
    added.push_back(b);
    return true;
  }
  // Each parameter is appended as " name=value" in the order params yields them. Integers are
  // written in decimal.
  void Log(const std::string& code, const LogParams& params) override {
    std::string line = code;
    for (const auto& [name, value] : params) {
      line += " " + name + "=";
      line += std::holds_alternative<std::string>(value) ? std::get<std::string>(value)
                                                         : std::to_string(std::get<int64_t>(value));
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      logs.push_back(line);
    }
    // The callback runs after the lock is released. A callback that waits or sets flags, as in the
    // stop test, never holds up linesOf or another Log.
    if (onLog) onLog(line);
  }
  // The pairs are recorded in call order without a lock, unlike logs.
  void Progress(int64_t done, int64_t total) override { progress.emplace_back(done, total); }

  // The lines with this code.
  std::vector<std::string> linesOf(const std::string& code) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : logs) {
      if (l.starts_with(code + " ")) out.push_back(l);
    }
    return out;
  }

 private:
  std::mutex mu_;  // guards logs
  size_t offers_ = 0;
};

// A small dictionary, put in slot (the dictionary the test's sources read) while it lives.
class TestDictionary {
 public:
  // Points slot at the held dictionary for the object's lifetime, and the destructor sets it back
  // to null. The entries give several language names one tag filter: "Zahnarzt" and "dentiste"
  // search like "dentist". They also give a conjunction and a filter made only of separators,
  // which yields "empty tag filter".
  explicit TestDictionary(const Dictionary*& slot)
      : dict_(std::vector<DictEntry>{
            {{"en", "dentist"},
             {"de", "Zahnarzt"},
             {"fr", "dentiste"},
             {"osm", "amenity=dentist|healthcare=dentist"}},
            {{"en", "pizzeria"}, {"osm", "amenity=restaurant&cuisine~pizza"}},
            {{"en", "broken"}, {"osm", " | & |"}},
        }),
        slot_(slot) {
    slot_ = &dict_;
  }
  ~TestDictionary() { slot_ = nullptr; }

 private:
  Dictionary dict_;
  const Dictionary*& slot_;
};

// A fresh world per test: fake services, a fresh shared state, a clock that only records pauses.
class OSMTest : public ::testing::Test {
 protected:
  // The fake geocoder looks up the "q" field as sent, with an exact match. Places that were never
  // set get the nothing-found fixture. Tests add or replace places through setPlace, under the
  // same lock the handler takes.
  OSMTest() {
    nominatim.on("GET", "/search", [this](const SeenRequest& req, httplib::Response& res) {
      std::string place = parseQuery(req.query)["q"].at(0);
      std::lock_guard<std::mutex> lock(mu);
      auto it = places.find(place);
      if (it == places.end()) return json200(fixture("nominatim_nothing_found.json"))(req, res);
      it->second(req, res);
    });
    setPlace("Berlin", json200(fixture("nominatim_berlin_relation.json")));
    setPlace("Lyon", json200(fixture("nominatim_lyon_node.json")));
    setPlace("Champ de Mars", json200(fixture("nominatim_way.json")));
  }

  void setPlace(const std::string& q, Handler h) {
    std::lock_guard<std::mutex> lock(mu);
    places[q] = std::move(h);
  }

  // The dictionary is read through a function each time it is needed. A TestDictionary created
  // after this fixture still reaches the source, and one that has ended leaves it null.
  OSMOptions options() {
    OSMOptions o;
    o.overpass = farm.urls();
    o.nominatim = nominatim.url();
    o.osmSite = kSite;
    o.makerSite = "https://varnolist.example";
    o.clock = clock;
    o.state = &state;
    o.inputs.dictionary = [this] { return dictionary; };
    return o;
  }

  // Each call builds a new OSM. The geocoding cache and the preferred server that later calls see
  // must come through o.state, which tests swap for a fresh OSMState when they need a clean start.
  Status search(const std::string& country, const Query& q, Recorder& out, OSMOptions o) {
    OSM source(country, "xx", std::move(o));
    return source.Search(ctx, *client, q, out);
  }
  Status search(const std::string& country, const Query& q, Recorder& out) {
    return search(country, q, out, options());
  }

  const Dictionary* dictionary = nullptr;  // what the sources read as the keyword dictionary
  std::mutex mu;                           // guards places
  std::map<std::string, Handler> places;
  FakeSite nominatim;
  OverpassFarm farm;
  OSMState state;
  std::shared_ptr<test::InstantClock> clock = std::make_shared<test::InstantClock>();
  Context ctx;
  std::unique_ptr<Client> client = NewClient(1ms);
};

// ---------------------------------------------------------------------------------------------
// Query text

TEST(OSMQuery, TagFilterToClauses) {
  // Worked example: " office=it & website |craft=web_design". "|" splits it into alternatives and
  // "&" into conditions, each trimmed. A bare key tests that the tag exists, and "~" becomes a
  // case-insensitive match with ",i". Empty pieces such as "||&&|" are dropped, and "a=b=c" splits
  // at the first "=" only.
  struct Case {
    const char* filter;
    std::vector<std::string> clauses;  // empty: "empty tag filter"
  } cases[] = {
      {"amenity=dentist|healthcare=dentist", {R"(["amenity"="dentist"])", R"(["healthcare"="dentist"])"}},
      {"amenity=restaurant&cuisine~pizza", {R"(["amenity"="restaurant"]["cuisine"~"pizza",i])"}},
      {" office=it & website |craft=web_design",
       {R"(["office"="it"]["website"])", R"(["craft"="web_design"])"}},
      {"healthcare:speciality~psycholog", {R"(["healthcare:speciality"~"psycholog",i])"}},
      {"shop=barber||&&|shop=hairdresser", {R"(["shop"="barber"])", R"(["shop"="hairdresser"])"}},
      {"a=b=c", {R"(["a"="b=c"])"}},
      // Keys with capitals, digits or hyphens do not fit: the whole condition must exist as a tag.
      {"Amenity=dentist", {R"(["Amenity=dentist"])"}},
      {"ref2=x&is-in~y", {R"(["ref2=x"]["is-in~y"])"}},
      {"name=\"Quoted\" \\ back", {R"(["name"="\"Quoted\" \\ back"])"}},
      {" | & |  ", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    auto got = overpassFilter(c.filter);
    if (c.clauses.empty()) {
      // A filter with no condition left is an error with this exact message, not an empty clause
      // list.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), "empty tag filter");
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.clauses);
    }
  }
}

TEST(OSMQuery, QuotingAndNameClause) {
  struct Case {
    std::string in, quoted;
  } quotes[] = {
      {"dentist", R"("dentist")"},
      {R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
      {"Müller & Söhne Ελλάδα 🦷",
       "\"Müller & Söhne Ελλάδα 🦷\""},  // printable non-ASCII kept
      {"a\tb\nc\rd\x01\x7f", R"("a\tb\nc\rd\x01\x7f")"},
      {"no\u00a0break\u200bzero\u2028line",
       R"("no\u00a0break\u200bzero\u2028line")"},  // spaces other than ' '
      {"bad\xff\xc3", R"("bad\xff\xc3")"},         // bytes that are not UTF-8
      {"\U000E0001", R"("\U000e0001")"},
  };
  for (const auto& c : quotes) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(quoteOverpass(c.in), c.quoted);
  }

  // Regex metacharacters get a backslash first, then quoting doubles every backslash. "." thus
  // becomes "\\." in the query text. The last case shows that a keyword holding quotes and
  // brackets stays inside one quoted pattern.
  struct NameCase {
    std::string keyword, clause;
  } names[] = {
      {"Müller & Söhne", R"(["name"~"Müller & Söhne",i])"},
      {R"(\.+*?()|[]{}^$)", R"(["name"~"\\\\\\.\\+\\*\\?\\(\\)\\|\\[\\]\\{\\}\\^\\$",i])"},
      {"a-b#c,d", R"(["name"~"a-b#c,d",i])"},  // not metacharacters
      {R"(x",i](area.a);out;nwr["y)", R"(["name"~"x\",i\\]\\(area\\.a\\);out;nwr\\[\"y",i])"},
  };
  for (const auto& c : names) {
    SCOPED_TRACE(c.keyword);
    EXPECT_EQ(nameClause(c.keyword), c.clause);
  }
}

// ---------------------------------------------------------------------------------------------
// Replies

TEST(OSMParse, EveryFieldOfTheListings) {
  // The country argument applies to elements without their own two-letter country, and the last
  // argument is the base of each listing URL.
  auto got = parseOverpass(fixture("overpass_dentists.json"), "DE", kSite);
  ASSERT_TRUE(got) << got.error().message();
  auto want = dentists();
  ASSERT_EQ(got->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ((*got)[i], want[i]) << i;

  auto fr = parseOverpass(fixture("overpass_dentists.json"), "FR", "http://osm.test");
  ASSERT_TRUE(fr);
  EXPECT_EQ((*fr)[0].source, "fr_osm");
  EXPECT_EQ((*fr)[0].country, "FR");
  // The second element keeps its own "CH" whatever the search's country is.
  EXPECT_EQ((*fr)[1].country, "CH");
  EXPECT_EQ((*fr)[0].url, "http://osm.test/node/240109189");
}

// An error remark fails the reply only when no elements come with it. Nulls are tolerated: the
// null element and the node whose tags are null yield no listing, leaving one. Type errors name
// the 1-based element index, counting elements that were skipped, and the JSON type found. An id
// above the signed 64-bit range is rejected.
TEST(OSMParse, ReplyShapes) {
  struct Case {
    const char* name;
    std::string body;
    int listings;       // -1: an error
    std::string error;  // the whole message, or its start when it ends in "..."
  } cases[] = {
      {"remark without error", fixture("overpass_remark_without_error.json"), 0, ""},
      {"no elements at all", "{}", 0, ""},
      {"server gave up", fixture("overpass_runtime_error.json"), -1,
       R"(overpass: runtime error: Query timed out in "query" at line 1 after 91 seconds.)"},
      {"error remark beside elements",
       R"({"remark":"runtime error: x","elements":[{"type":"node","id":1,"tags":{"name":"A"}}]})", 1, ""},
      {"nulls and unknown members", R"({"extra":{"a":[1,{"b":[2]}]},"remark":null,"elements":[null,
         {"type":"node","id":1,"lat":null,"center":null,"tags":{"name":"A","x":null,"y":"z"},"nodes":[[1]],"v":true},
         {"type":"node","id":2,"tags":null}]})",
       1, ""},
      {"not JSON", "<html>busy</html>", -1, "overpass: parse error at line 1..."},
      {"cut short", R"({"elements":[{"type":"node")", -1, "overpass: parse error at line 1..."},
      {"a list", "[]", -1, "overpass: the reply is a list..."},
      {"null", "null", -1, "overpass: the reply is null..."},
      {"elements not a list", R"({"elements":{}})", -1, "overpass: \"elements\" is an object..."},
      {"element not an object", R"({"elements":[5]})", -1, "overpass: element 1 is an integer..."},
      {"id as text", R"({"elements":[{"type":"node","id":"5"}]})", -1,
       "overpass: element 1: \"id\" is a text..."},
      {"fractional id", R"({"elements":[{"type":"node","id":1.5}]})", -1, "overpass: element 1: \"id\"..."},
      {"id beyond 64 bits", R"({"elements":[{"type":"node","id":18446744073709551615}]})", -1,
       "overpass: element 1: \"id\"..."},
      {"tag value a number", R"({"elements":[{},{"type":"node","id":1,"tags":{"name":"A","level":2}}]})", -1,
       "overpass: element 2: tag \"level\" is an integer..."},
      {"position as text", R"({"elements":[{"type":"node","id":1,"lat":"52.1"}]})", -1,
       "overpass: element 1: \"lat\" is a text..."},
      {"remark a number", R"({"remark":5})", -1, "overpass: \"remark\" is an integer..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseOverpass(c.body, "DE", kSite);
    if (c.listings >= 0) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->size(), static_cast<size_t>(c.listings));
      continue;
    }
    ASSERT_FALSE(got);
    // A trailing "..." marks a prefix, for messages whose tail (such as a parser position) is not
    // fixed here.
    if (c.error.ends_with("...")) {
      EXPECT_TRUE(got.error().message().starts_with(c.error.substr(0, c.error.size() - 3)))
          << got.error().message();
    } else {
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

// Relations and ways become area references numbered, as Overpass numbers areas, by adding
// 3600000000 or 2400000000 to the element id. Nodes become "around:" with the first place's lat
// and lon. Any reply that cannot be read this way, including an id given as text or a position
// that is not a pair of numbers, yields "".
TEST(OSMParse, PlaceReferences) {
  struct Case {
    const char* name;
    std::string body;
    std::string reference;
  } cases[] = {
      {"relation", fixture("nominatim_berlin_relation.json"), "area:3600062422"},
      {"way", fixture("nominatim_way.json"), "area:2400001234"},
      {"node", fixture("nominatim_lyon_node.json"), "around:45.7578137,4.8320114"},
      {"only the first place counts",
       R"([{"osm_type":"node","osm_id":1,"lat":"-1.5","lon":"2"},{"osm_type":"relation","osm_id":2}])",
       "around:-1.5,2"},
      {"nothing found", fixture("nominatim_nothing_found.json"), ""},
      {"error object", fixture("nominatim_error_object.json"), ""},
      {"not JSON", "<html></html>", ""},
      {"id as text", R"([{"osm_type":"relation","osm_id":"62422","lat":"1","lon":"2"}])", ""},
      {"no id", R"([{"osm_type":"relation","lat":"1","lon":"2"}])", ""},
      {"position not a pair of numbers", R"([{"osm_type":"node","osm_id":1,"lat":"1);out;(","lon":"2"}])",
       ""},
      {"no position", R"([{"osm_type":"node","osm_id":1}])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(placeReference(c.body), c.reference);
  }
}

// No error gives "". Deadline and timeout texts become "timeout", and refused connections and
// unknown hosts become "offline". Any other message is cut to its first 60 bytes: "overpass: " is
// 10 bytes, so 50 of the 80 x's remain.
TEST(OSMReason, ShortReasons) {
  struct Case {
    Status err;
    std::string reason;
  } cases[] = {
      {std::nullopt, ""},
      {Error::failed("HTTP 504"), "HTTP 504"},
      {Error::failed("Post \"https://x/api/interpreter\": context deadline exceeded (timeout)"), "timeout"},
      {Error::failed("read: Timeout was reached"), "timeout"},
      {Error::failed("Post \"http://127.0.0.1:1/\": dial tcp: connection refused"), "offline"},
      {Error::failed("dial tcp: lookup overpass.example: no such host"), "offline"},
      {Error::failed("overpass: runtime error: Query timed out in \"query\" at line 1 after 91 seconds."),
       "overpass: runtime error: Query timed out in \"query\" at line "},
      {Error::failed("overpass: " + std::string(80, 'x')), "overpass: " + std::string(50, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err ? c.err->message() : "no error");
    EXPECT_EQ(overpassReason(c.err), c.reason);
  }
}

// ---------------------------------------------------------------------------------------------
// Searches

TEST_F(OSMTest, QueryTextAndRequests) {
  // The output limit is twice the maximum: 100 gives 200, 30 gives 60 and 1 gives 2. A maximum of
  // 0 leaves the limit out. A node place gives a 5000 circle around its position and no area line.
  // Relations and ways use area(id:...), and no place uses the country's ISO3166-1 boundary. The
  // geocoding request sends the country in lower case and spaces as "+".
  TestDictionary dict(dictionary);
  const std::string around = "(around:5000,45.7578137,4.8320114)";
  struct Case {
    const char* name;
    std::string country, keyword, place;
    int64_t max;
    std::string query;      // the Overpass query text
    std::string geocoding;  // the Nominatim query, or empty for none
  } cases[] = {
      {"dictionary entry, whole country", "DE", "dentist", "", 100,
       "[out:json][timeout:90];"
       R"(area["ISO3166-1"="DE"]["boundary"="administrative"]->.a;)"
       "("
       R"(nwr["amenity"="dentist"](area.a);)"
       R"(nwr["healthcare"="dentist"](area.a);)"
       ");out center tags qt 200;",
       ""},
      {"blank place", "AT", "Zahnarzt", "   ", 0,
       R"([out:json][timeout:90];area["ISO3166-1"="AT"]["boundary"="administrative"]->.a;()"
       R"(nwr["amenity"="dentist"](area.a);nwr["healthcare"="dentist"](area.a););out center tags qt;)",
       ""},
      {"node: a circle", "FR", "dentiste", "Lyon", 30,
       "[out:json][timeout:90];(nwr[\"amenity\"=\"dentist\"]" + around + ";nwr[\"healthcare\"=\"dentist\"]" +
           around + ";);out center tags qt 60;",
       "countrycodes=fr&format=jsonv2&limit=1&q=Lyon"},
      {"relation: an area; name clause", "DE", "Müller & Söhne", "Berlin", 1,
       R"([out:json][timeout:90];area(id:3600062422)->.a;(nwr["name"~"Müller & Söhne",i](area.a););out center tags qt 2;)",
       "countrycodes=de&format=jsonv2&limit=1&q=Berlin"},
      {"way: an area; metacharacters", "FR", "a.b*(c)", "Champ de Mars", 0,
       R"q([out:json][timeout:90];area(id:2400001234)->.a;(nwr["name"~"a\\.b\\*\\(c\\)",i](area.a););out center tags qt;)q",
       "countrycodes=fr&format=jsonv2&limit=1&q=Champ+de+Mars"},
      {"conjunction", "IT", "pizzeria", "", 10,
       R"([out:json][timeout:90];area["ISO3166-1"="IT"]["boundary"="administrative"]->.a;()"
       R"(nwr["amenity"="restaurant"]["cuisine"~"pizza",i](area.a););out center tags qt 20;)",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These names hide the fixture's own farm and state for the case, while the fixture's
    // nominatim stays shared across cases.
    OverpassFarm farm;  // fresh servers and state per case, so request lists start empty
    farm.script(0, {json200(fixture("overpass_remark_without_error.json"))});
    OSMState fresh;
    OSMOptions o = options();
    o.overpass = farm.urls();
    o.state = &fresh;
    // The fixture's Nominatim server is shared across cases, so only requests after this count
    // belong to this case.
    size_t geocodingBefore = nominatim.requestCount();
    Recorder out;
    ASSERT_FALSE(search(c.country, {c.keyword, c.place, c.max}, out, o));

    auto posts = farm.site(0).requests();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].path, kPaths[0]);
    EXPECT_EQ(posts[0].header("User-Agent"), kUserAgent);
    EXPECT_EQ(posts[0].header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
    EXPECT_EQ(queryText(posts[0]), c.query);
    // The body is exactly one form field holding the escaped query text, with nothing else added.
    EXPECT_EQ(posts[0].body, "data=" + queryEscape(c.query));

    auto gets = nominatim.requests();
    gets.erase(gets.begin(), gets.begin() + static_cast<long>(geocodingBefore));
    if (c.geocoding.empty()) {
      EXPECT_TRUE(gets.empty());
    } else {
      ASSERT_EQ(gets.size(), 1u);
      EXPECT_EQ(gets[0].path, "/search");
      EXPECT_EQ(gets[0].query, c.geocoding);
      EXPECT_EQ(gets[0].header("User-Agent"), kUserAgent);
    }
    // An empty reply still reports a single (0,0) progress.
    EXPECT_EQ(out.progress, (std::vector<std::pair<int64_t, int64_t>>{{0, 0}}));
  }
}

TEST_F(OSMTest, FilterProblemsAndNoDictionary) {
  farm.script(0, {json200(fixture("overpass_remark_without_error.json"))});
  {
    TestDictionary dict(dictionary);
    Recorder out;
    // The broken filter is rejected before any Overpass request is made, as the count below
    // checks.
    auto err = search("DE", {"broken", "", 0}, out);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), "empty tag filter");
    EXPECT_EQ(farm.site(0).requestCount(), 0u);
  }
  // Without a dictionary every keyword is a name.
  Recorder out;
  // The dictionary scope has ended, so the pointer is null and "dentist" becomes a
  // case-insensitive name match.
  ASSERT_FALSE(search("DE", {"dentist", "", 0}, out));
  auto posts = farm.site(0).requests();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(queryText(posts[0]).find(R"((nwr["name"~"dentist",i](area.a););)"), std::string::npos)
      << queryText(posts[0]);
}

TEST_F(OSMTest, GeocodingCacheAndUnknownPlaces) {
  farm.script(0, {json200(fixture("overpass_remark_without_error.json"))});
  setPlace("Atlantis", json200(fixture("nominatim_error_object.json")));
  setPlace("Nowhere", answer(404, "<html>not found</html>"));
  setPlace("Forbidden", answer(403, "<html>no</html>"));

  // The cache key is the country with the place trimmed and lower-cased. " lyon " and "LYON" reuse
  // the first answer, while "MC" asks again. An error object and a 404 both count as unknown
  // places: each is asked again, logged as loc_unknown with the place as given, reports (0,0) and
  // sends no Overpass query.
  struct Step {
    std::string country, place;
    size_t geocoding;  // Nominatim requests so far
    size_t queries;    // Overpass requests so far
    bool unknown;
  } steps[] = {
      {"FR", "Lyon", 1, 1, false},
      {"FR", " lyon ", 1, 2, false},  // same key: country and the place trimmed, lower-cased
      {"FR", "LYON", 1, 3, false},
      {"MC", "Lyon", 2, 4, false},  // another country, another key
      {"DE", "Atlantis", 3, 4, true},
      {"DE", "Atlantis", 4, 4, true},  // an unknown place is not cached
      {"DE", "Nowhere", 5, 4, true},   // the status is not looked at
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.country + " " + s.place);
    Recorder out;
    ASSERT_FALSE(search(s.country, {"x", s.place, 0}, out));
    EXPECT_EQ(nominatim.requestCount(), s.geocoding);
    EXPECT_EQ(farm.site(0).requestCount(), s.queries);
    if (s.unknown) {
      EXPECT_EQ(out.logs, std::vector<std::string>{"loc_unknown loc=" + s.place + " src=OpenStreetMap"});
      EXPECT_EQ(out.progress, (std::vector<std::pair<int64_t, int64_t>>{{0, 0}}));
    }
  }
  auto requests = nominatim.requests();
  EXPECT_EQ(requests[0].query, "countrycodes=fr&format=jsonv2&limit=1&q=Lyon");
  EXPECT_EQ(requests[1].query, "countrycodes=mc&format=jsonv2&limit=1&q=Lyon");

  // A refusal of the geocoding request is the search's error.
  Recorder out;
  // A 403 from the geocoder is returned as a blocked error, and no Overpass request follows: the
  // count stays 4.
  auto err = search("DE", {"x", "Forbidden", 0}, out);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->isBlocked()) << err->message();
  EXPECT_EQ(farm.site(0).requestCount(), 4u);
}

// Progress is reported every 50 listings offered, then a final pair when the search was not
// stopped. With a limit of 50 of 120, that is (50,120) followed by (50,50). With a limit of 2 only
// (2,2) is left. A refused hand-over ends the search without the final pair.
TEST_F(OSMTest, RecordsHandedOver) {
  struct Case {
    const char* name;
    std::string reply;
    int64_t max;
    size_t stopAt;
    size_t added;
    std::vector<std::pair<int64_t, int64_t>> progress;
  } cases[] = {
      {"no limit", fixture("overpass_dentists.json"), 0, SIZE_MAX, 4, {{4, 4}}},
      {"limit", fixture("overpass_dentists.json"), 2, SIZE_MAX, 2, {{2, 2}}},
      {"stopped: no final progress", fixture("overpass_dentists.json"), 0, 2, 1, {}},
      {"progress every 50", namedNodes(120), 0, SIZE_MAX, 120, {{50, 120}, {100, 120}, {120, 120}}},
      {"limit on a step", namedNodes(120), 50, SIZE_MAX, 50, {{50, 120}, {50, 50}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    farm.script(0, {json200(c.reply)});
    Recorder out;
    out.stopAt = c.stopAt;
    ASSERT_FALSE(search("DE", {"Zahnarzt", "Berlin", c.max}, out));
    ASSERT_EQ(out.added.size(), c.added);
    EXPECT_EQ(out.progress, c.progress);
    for (const auto& b : out.added) {
      EXPECT_EQ(b.keyword, "Zahnarzt");
      EXPECT_EQ(b.location, "Berlin");
      EXPECT_EQ(b.category, "Zahnarzt");
    }
  }

  // Every field as the store gets it.
  farm.script(0, {json200(fixture("overpass_dentists.json"))});
  Recorder out;
  ASSERT_FALSE(search("DE", {"Zahnarzt", "Berlin", 0}, out));
  auto want = dentists();
  for (auto& b : want) {
    // Category and keyword both receive the search's keyword, and location the place as given.
    b.keyword = b.category = "Zahnarzt";
    b.location = "Berlin";
  }
  EXPECT_EQ(out.added, want);
}

// ---------------------------------------------------------------------------------------------
// Fail-over

TEST_F(OSMTest, FailedServerThenNextOneWhichIsAskedFirstNextTime) {
  // 504 also cools the first server down; 502 does not, so only the preference keeps it unasked.
  for (int status : {504, 502}) {
    // After the failure the search pauses 3 s and asks the next server. The second search starts
    // at the server that answered, so the first is asked only once in total.
    SCOPED_TRACE(status);
    OverpassFarm farm;
    farm.script(0, {answer(status, "<html>Bad Gateway</html>")});
    farm.script(1, {json200(fixture("overpass_dentists.json"))});
    OSMState fresh;
    auto timing = std::make_shared<test::InstantClock>();
    OSMOptions o = options();
    o.overpass = farm.urls();
    o.state = &fresh;
    o.clock = timing;

    Recorder first;
    ASSERT_FALSE(search("DE", {"x", "", 0}, first, o));
    EXPECT_EQ(first.added.size(), 4u);
    EXPECT_EQ(first.logs, (std::vector<std::string>{
                              "osm_query src=OpenStreetMap srv=" + farm.host(0),
                              "osm_retry reason=HTTP " + std::to_string(status) +
                                  " src=OpenStreetMap srv=" + farm.host(0),
                              "osm_query src=OpenStreetMap srv=" + farm.host(1),
                          }));
    EXPECT_EQ(timing->realWaits(), std::vector<std::chrono::nanoseconds>{3s});

    Recorder second;
    ASSERT_FALSE(search("DE", {"x", "", 0}, second, o));
    EXPECT_EQ(second.logs, std::vector<std::string>{"osm_query src=OpenStreetMap srv=" + farm.host(1)});
    EXPECT_EQ(farm.site(0).requestCount(), 1u);
    EXPECT_EQ(farm.site(1).requestCount(), 2u);
  }
}

// 429, 503 and 504 cool a server down; 500 only moves on. Worked through: the first search fails
// at 0 (cooling) and 1, then 2 answers. The second starts at 2, which now fails, as does 3. It
// skips 0, still cooling while 1 is free, and 1's script has reached ok.
TEST_F(OSMTest, CooledDownServerSkippedWhileAnotherIsFree) {
  auto ok = json200(fixture("overpass_dentists.json"));
  farm.script(0, {answer(429, "")});
  farm.script(1, {answer(500, ""), ok});
  farm.script(2, {ok, answer(503, "")});
  farm.script(3, {answer(504, "")});
  auto line = [this](const char* what, size_t i) {
    return std::string(what) + " src=OpenStreetMap srv=" + farm.host(i);
  };
  auto retry = [this](size_t i, const char* reason) {
    return "osm_retry reason=" + std::string(reason) + " src=OpenStreetMap srv=" + farm.host(i);
  };

  Recorder first;  // 0 cools down, 1 fails without cooling down, 2 answers
  ASSERT_FALSE(search("DE", {"x", "", 0}, first));
  EXPECT_EQ(first.logs,
            (std::vector<std::string>{line("osm_query", 0), retry(0, "HTTP 429"), line("osm_query", 1),
                                      retry(1, "HTTP 500"), line("osm_query", 2)}));

  Recorder second;  // starts at 2; 2 and 3 cool down; 0 is still cooling while 1 is free: skipped
  ASSERT_FALSE(search("DE", {"x", "", 0}, second));
  EXPECT_EQ(second.logs,
            (std::vector<std::string>{line("osm_query", 2), retry(2, "HTTP 503"), line("osm_query", 3),
                                      retry(3, "HTTP 504"), line("osm_query", 1)}));
  EXPECT_EQ(farm.site(0).requestCount(), 1u);
  EXPECT_EQ(second.added.size(), 4u);
}

// Three passes over all four servers. Each failed attempt is followed by a 3 s pause, twelve in
// all, and the passes are separated by waits of 20 s and 45 s, each logged as osm_wait. The
// returned error names the last server asked. When every server is cooling, none is skipped,
// because none is free. Each server is asked three times.
TEST_F(OSMTest, AllPassesSpent) {
  struct Case {
    const char* name;
    int status;
    std::chrono::nanoseconds cooldown;
  } cases[] = {
      {"server errors", 500, 30s},
      {"every server cooling down: none skipped", 504, 1h},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OverpassFarm farm;
    for (size_t i = 0; i < 4; ++i) farm.script(i, {answer(c.status, "")});
    OSMState fresh;
    auto timing = std::make_shared<test::InstantClock>();
    OSMOptions o = options();
    o.overpass = farm.urls();
    o.state = &fresh;
    o.clock = timing;
    o.cooldown = c.cooldown;
    Recorder out;
    auto err = search("DE", {"x", "", 0}, out, o);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), farm.host(3) + ": HTTP " + std::to_string(c.status));

    std::vector<std::string> want;
    for (int pass = 0; pass < 3; ++pass) {
      if (pass > 0)
        want.push_back("osm_wait s=" + std::string(pass == 1 ? "20" : "45") + " src=OpenStreetMap");
      for (size_t i = 0; i < 4; ++i) {
        want.push_back("osm_query src=OpenStreetMap srv=" + farm.host(i));
        want.push_back("osm_retry reason=HTTP " + std::to_string(c.status) +
                       " src=OpenStreetMap srv=" + farm.host(i));
      }
    }
    want.push_back("osm_fail src=OpenStreetMap");
    EXPECT_EQ(out.logs, want);
    std::vector<std::chrono::nanoseconds> pauses = {3s, 3s, 3s, 3s, 20s, 3s, 3s, 3s, 3s, 45s, 3s, 3s, 3s, 3s};
    EXPECT_EQ(timing->realWaits(), pauses);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(farm.site(i).requestCount(), 3u);
  }
}

// A handler that calls hang keeps its answer back past the 300 ms attempt timeout. Port 1 on the
// loopback address refuses the connection. In each case the second server then answers, so the
// search succeeds after exactly one retry line.
TEST_F(OSMTest, FailureReasons) {
  struct Case {
    const char* name;
    Handler first;       // the first server's answer
    bool refused;        // the first server's address refuses connections
    std::string reason;  // of its retry line
  } cases[] = {
      {"not JSON", json200("<html>busy</html>"), false, ""},
      {"gave up", json200(fixture("overpass_runtime_error.json")), false,
       "overpass: runtime error: Query timed out in \"query\" at line "},
      {"client error", answer(400, "bad query"), false, "HTTP 400"},
      {"no answer in time", nullptr, false, "timeout"},
      {"nobody listening", nullptr, true, "offline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OverpassFarm farm;
    FakeSite* hanging = &farm.site(0);
    farm.script(0, {c.first ? c.first : Handler([hanging](const SeenRequest&, httplib::Response&) {
                  hanging->hang();
                })});
    farm.script(1, {json200(fixture("overpass_dentists.json"))});
    OSMState fresh;
    OSMOptions o = options();
    o.overpass = farm.urls();
    if (c.refused) o.overpass[0] = "http://127.0.0.1:1/api/interpreter";
    o.state = &fresh;
    o.attemptTimeout = 300ms;
    Recorder out;
    ASSERT_FALSE(search("DE", {"x", "", 0}, out, o));
    EXPECT_EQ(out.added.size(), 4u);
    auto retries = out.linesOf("osm_retry");
    ASSERT_EQ(retries.size(), 1u);
    std::string srv = c.refused ? "127.0.0.1:1" : farm.host(0);
    // A reply that does not decode gives the decoder's message, cut to 60 bytes, so only its start
    // and the line's length are checked.
    if (c.reason.empty()) {  // a decoder message, cut to 60 bytes
      EXPECT_TRUE(retries[0].starts_with("osm_retry reason=overpass: ")) << retries[0];
      EXPECT_LE(retries[0].size(),
                std::string("osm_retry reason= src=OpenStreetMap srv=").size() + 60 + srv.size());
    } else {
      EXPECT_EQ(retries[0], "osm_retry reason=" + c.reason + " src=OpenStreetMap srv=" + srv);
    }
  }
}

// A real clock is used, since the recording clock never waits and a stop could not land inside a
// pause. The stopper thread waits for the chosen log line, lets 50 ms pass and cancels. Search
// must then return a cancellation within 1 s, although the pause or attempt under way would last
// 45 s or 100 s, and it must log nothing after that line.
TEST_F(OSMTest, StopEndsPausesAndAttemptsAtOnce) {
  struct Case {
    const char* name;
    std::string cancelOn;  // the log line after which the job is stopped
    std::chrono::nanoseconds retryPause, secondWait, attemptTimeout;
    bool hang;
  } cases[] = {
      {"during the 45 s pause", "osm_wait s=45 src=OpenStreetMap", 1ms, 45s, 100s, false},
      {"during the pause after a failure", "osm_retry", 45s, 1ms, 100s, false},
      {"during an attempt", "osm_query", 1ms, 1ms, 100s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OverpassFarm farm;
    FakeSite* site0 = &farm.site(0);
    for (size_t i = 0; i < 4; ++i) {
      farm.script(i, {c.hang ? Handler([site0](const SeenRequest&, httplib::Response&) { site0->hang(); })
                             : answer(500, "")});
    }
    OSMState fresh;
    OSMOptions o = options();
    o.overpass = farm.urls();
    o.state = &fresh;
    o.clock = steadyClock();
    o.retryPause = c.retryPause;
    // The first pass wait is near zero, so only the configured second wait can be long enough to
    // be interrupted.
    o.passWaits = {1ms, c.secondWait};
    o.attemptTimeout = c.attemptTimeout;

    Context job;
    std::atomic<bool> reached{false};
    Recorder out;
    out.onLog = [&](const std::string& line) {
      if (line.starts_with(c.cancelOn)) reached = true;
    };
    std::chrono::steady_clock::time_point stoppedAt;
    std::thread stopper([&] {
      while (!reached) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(50ms);  // well inside the pause or the attempt
      stoppedAt = std::chrono::steady_clock::now();
      job.cancel();
    });
    OSM source("DE", "de", o);
    Status err = source.Search(job, *client, {"x", "", 0}, out);
    auto returnedAt = std::chrono::steady_clock::now();
    stopper.join();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind(), ErrorKind::kCancelled) << err->message();
    EXPECT_LT(returnedAt - stoppedAt, 1s);
    EXPECT_TRUE(out.logs.back().starts_with(c.cancelOn)) << out.logs.back();  // nothing after the stop
  }
}

}  // namespace
}  // namespace vnl
