// What every adapter promises the job runner, checked against each one through a fake of its site:
// the maximum (none, and 5 across pages), a stop (Add answering false) ends the search with
// success, listings the store drops as duplicates still count as offered, keyword and place go on
// every listing, and a site's refusal comes back as the blocked-by-site error.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "fetch/client.h"
#include "fetch/context.h"
#include "fetch/url.h"
#include "sources/eniro.h"
#include "sources/gelbeseiten.h"
#include "sources/herold.h"
#include "sources/osm.h"
#include "sources/pagesdor.h"
#include "sources/pagesjaunes.h"
#include "support/collector.h"
#include "support/fake_site.h"
#include "support/instant_clock.h"

namespace vnl {
namespace {

using test::FakeSite;
using test::SeenRequest;

// Every site serves this many listings for the contract's search, over more than one page where
// the directory pages.
constexpr int kListings = 12;

// A source and the fake site that plays its directory.
class World {
 public:
  virtual ~World() = default;
  virtual Source& source() = 0;
  // The site answers the search with kListings listings.
  virtual void serveListings() = 0;
  // The site refuses the search with a blocking answer.
  virtual void serveBlock() = 0;
};

// The German directory: a first page of 8 listings and a load-more block with the rest.
class GelbeSeitenWorld : public World {
 public:
  Source& source() override { return source_; }

  void serveListings() override {
    site_.on("GET", "/suche/zahnarzt/berlin",
             test::answer(200, "<html><span id=\"loadMoreGesamtzahl\">" + std::to_string(kListings) +
                                   "</span>" + listings(1, 8) + "</html>"));
    site_.on("POST", "/ajaxsuche", [](const SeenRequest& r, httplib::Response& res) {
      int from = std::stoi(parseQuery(r.body)["position"].at(0));
      int count = std::max(0, std::min(10, kListings - from + 1));
      res.set_content(nlohmann::json{{"anzahlTreffer", count}, {"html", listings(from, count)}}.dump(),
                      "application/json");
    });
  }
  void serveBlock() override {
    site_.on("GET", "/suche/zahnarzt/berlin", test::answer(403, "<title>Access Denied</title>"));
  }

 private:
  static std::string listings(int first, int count) {
    std::string out;
    for (int n = first; n < first + count; ++n) {
      out += "<article class=\"mod mod-Treffer\" data-realid=\"id" + std::to_string(n) +
             "\"><h2 class=\"mod-Treffer__name\">Firma " + std::to_string(n) + "</h2></article>";
    }
    return out;
  }

  FakeSite site_;
  GelbeSeiten source_{SiteOptions{site_.url(), {}}};
};

// The Austrian directory: the place is accepted as typed; 8 listings in the page's state, then 4
// on page 2 of 2.
class HeroldWorld : public World {
 public:
  Source& source() override { return source_; }

  void serveListings() override {
    site_.on("GET", "/gelbe-seiten/suche/", [](const SeenRequest& r, httplib::Response& res) {
      bool second = r.query.ends_with("&seite=2");
      res.set_content(second ? page(9, kListings - 8) : page(1, 8), "text/html");
    });
  }
  void serveBlock() override {
    site_.on("GET", "/gelbe-seiten/suche/", test::answer(403, "<title>Access Denied</title>"));
  }

 private:
  // Index i as the state's reference text (base 36; pages here stay below 36 elements).
  static std::string ref(size_t i) { return std::string(1, "0123456789abcdefghijklmnopqrstuvwxyz"[i]); }

  static std::string page(int first, int count) {
    nlohmann::json objs = nlohmann::json::array();
    for (int n = first; n < first + count; ++n) {
      objs.push_back("id" + std::to_string(n));
      objs.push_back("Firma " + std::to_string(n));
      const std::string id = ref(objs.size() - 2), name = ref(objs.size() - 1);
      objs.push_back(
          {{"sid", id}, {"name", name}, {"cryptedSid", id}, {"contacts", nlohmann::json::array()}});
    }
    return "<p>Seite 1 / 2</p><script type=\"qwik/json\">" + nlohmann::json{{"objs", objs}}.dump() +
           "</script>";
  }

  FakeSite site_;
  Herold source_{SiteOptions{site_.url(), {}}};
};

// The Nordic family: one page of JSON-LD listings (the site's pages hold 25).
class EniroWorld : public World {
 public:
  Source& source() override { return source_; }

  void serveListings() override {
    std::string items;
    for (int n = 1; n <= kListings; ++n) {
      if (n > 1) items += ',';
      items += R"({"item":{"@type":"Dentist","name":"Firma )" + std::to_string(n) + R"(","url":")" +
               site_.url() + "/firma-" + std::to_string(n) + "/" + std::to_string(1000 + n) +
               R"(/bedrift"}})";
    }
    site_.on("GET", "/zahnarzt+berlin/bedrifter",
             test::answer(200, R"(<script type="application/ld+json">{"@graph":[{"@type":"ItemList",)"
                               R"("itemListElement":[)" +
                                   items + "]}]}</script>"));
  }
  void serveBlock() override {
    site_.on("GET", "/zahnarzt+berlin/bedrifter", test::answer(403, "<title>Access Denied</title>"));
  }

 private:
  FakeSite site_;
  Eniro source_{EniroSite{"no_gulesider", "NO", "nb", "Gule Sider", site_.url(), "bedrifter"}};
};

// The Benelux family: the search redirects to the listing address; 8 listings, then 4 on page 2.
class PagesDorWorld : public World {
 public:
  Source& source() override { return source_; }

  void serveListings() override {
    site_.on("GET", "/bedrijven/", [](const SeenRequest&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/zahnarzt/berlin/");
    });
    site_.on("GET", "/zahnarzt/berlin/", test::answer(200, listings(1, 8)));
    site_.on("GET", "/zahnarzt/berlin/2/", test::answer(200, listings(9, kListings - 8)));
  }
  void serveBlock() override { site_.on("GET", "/bedrijven/", test::answer(403, "")); }

 private:
  static std::string listings(int first, int count) {
    std::string out = "<h1>" + std::to_string(kListings) + " resultaten</h1>";
    for (int n = first; n < first + count; ++n) {
      out += R"(<li id="L)" + std::to_string(n) + R"(" class="result-item" data-js-map-title="Firma )" +
             std::to_string(n) + R"("></li>)";
    }
    return out;
  }

  FakeSite site_;
  PagesDor source_{
      PagesDorSite{"be_pagesdor", "BE", "fr", "Pages d'Or / Gouden Gids", site_.url(), "/bedrijven/"}};
};

// The French directory and its Monaco instance over the same pages: 8 listings of the instance's
// own country on page 1 and 4 on page 2, with listings of the other country among them, each
// completed from its detail page.
class PagesJaunesWorld : public World {
 public:
  explicit PagesJaunesWorld(bool monaco) : monaco_(monaco) {}
  Source& source() override { return source_; }

  void serveListings() override {
    site_.on("GET", "/annuaire/chercherlespros", [this](const SeenRequest& r, httplib::Response& res) {
      auto page = parseQuery(r.query)["page"];
      if (page.empty()) {
        res.set_content(listings(1, 8) + listings(100, 3, true), "text/html");
      } else if (page[0] == "2") {
        res.set_content(listings(200, 2, true) + listings(9, kListings - 8), "text/html");
      } else {
        res.status = 404;
      }
    });
    site_.otherwise(test::answer(200, R"(<span class="coord-numero">0123456789</span>)"));
  }
  void serveBlock() override {
    site_.on("GET", "/annuaire/chercherlespros", test::answer(403, "<title>Access Denied</title>"));
  }

 private:
  // count listings from first on, of the instance's own country or, with other, of the other one.
  std::string listings(int first, int count, bool other = false) const {
    std::string out;
    const char* zip = monaco_ != other ? "98000" : "75001";
    for (int n = first; n < first + count; ++n) {
      out += R"(<li id="bi-)" + std::to_string(n) +
             R"(" class="bi"><h3 class="bi-denomination-title">Firma )" + std::to_string(n) +
             R"(</h3><a class="bi-adresse-link">1 rue Haute )" + zip + "<span></span></a></li>";
    }
    return out;
  }

  const bool monaco_;
  FakeSite site_;
  PagesJaunes source_{SiteOptions{site_.url(), {}}, monaco_};
};

// OpenStreetMap: a Nominatim place and one Overpass reply, all four servers on one fake.
class OSMWorld : public World {
 public:
  OSMWorld() {
    OSMOptions o;
    for (auto& address : o.overpass) address = site_.url() + "/api/interpreter";
    o.nominatim = site_.url();
    o.osmSite = "https://www.openstreetmap.test";
    o.clock = clock_;
    o.state = &state_;
    source_ = std::make_unique<OSM>("DE", "de", std::move(o));
  }
  Source& source() override { return *source_; }

  void serveListings() override {
    site_.on("GET", "/search",
             test::answer(200, R"([{"osm_type":"relation","osm_id":62422,"lat":"52.5","lon":"13.4"}])"));
    std::string body = R"({"elements":[)";
    for (int i = 1; i <= kListings; ++i) {
      if (i > 1) body += ',';
      body += R"({"type":"node","id":)" + std::to_string(i) + R"(,"lat":1,"lon":2,"tags":{"name":"N)" +
              std::to_string(i) + R"("}})";
    }
    site_.on("POST", "/api/interpreter", test::answer(200, body + "]}"));
  }
  void serveBlock() override { site_.on("GET", "/search", test::answer(403, "")); }

 private:
  FakeSite site_;
  std::shared_ptr<test::InstantClock> clock_ = std::make_shared<test::InstantClock>();
  OSMState state_;
  std::unique_ptr<OSM> source_;
};

struct Adapter {
  const char* name;
  std::function<std::unique_ptr<World>()> make;
};

const Adapter kAdapters[] = {
    {"de_gelbeseiten", [] { return std::make_unique<GelbeSeitenWorld>(); }},
    {"at_herold", [] { return std::make_unique<HeroldWorld>(); }},
    {"no_gulesider", [] { return std::make_unique<EniroWorld>(); }},
    {"be_pagesdor", [] { return std::make_unique<PagesDorWorld>(); }},
    {"fr_pagesjaunes", [] { return std::make_unique<PagesJaunesWorld>(false); }},
    {"mc_pagesjaunes", [] { return std::make_unique<PagesJaunesWorld>(true); }},
    {"de_osm", [] { return std::make_unique<OSMWorld>(); }},
};

using test::Collector;

TEST(SourceContract, EveryAdapter) {
  struct Case {
    const char* name;
    int64_t max;
    size_t stopAt;
    size_t wantOffered;
  } cases[] = {
      {"no maximum: every listing", 0, 0, kListings},
      // A store answers Add with true for a duplicate it drops as for a listing it keeps, so the
      // count of offers is what the maximum limits: duplicates count as offered.
      {"maximum 5, duplicates counted as offered", 5, 0, 5},
      {"maximum 10, beyond the first page where the site pages", 10, 0, 10},
      {"Add answers false at the third listing: the search ends with success", 0, 3, 3},
  };
  for (const auto& adapter : kAdapters) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(adapter.name) + ": " + c.name);
      auto world = adapter.make();
      world->serveListings();
      Context ctx;
      auto client = NewClient(std::chrono::milliseconds(1));
      Collector out(c.stopAt);
      Status err = world->source().Search(ctx, *client, {"Zahnarzt", "Berlin", c.max}, out);
      EXPECT_FALSE(err) << err->message();
      ASSERT_EQ(out.added.size(), c.wantOffered);
      std::set<std::string> keys;
      for (const Business& b : out.added) {
        EXPECT_EQ(b.keyword, "Zahnarzt");
        EXPECT_EQ(b.location, "Berlin");
        EXPECT_EQ(b.source, world->source().ID());
        EXPECT_EQ(b.country, world->source().Country());
        EXPECT_FALSE(b.name.empty());
        keys.insert(b.key);
      }
      EXPECT_EQ(keys.size(), out.added.size()) << "keys must identify listings";
    }
  }
}

TEST(SourceContract, BlockComesBackAsTheBlockedError) {
  for (const auto& adapter : kAdapters) {
    SCOPED_TRACE(adapter.name);
    auto world = adapter.make();
    world->serveBlock();
    Context ctx;
    auto client = NewClient(std::chrono::milliseconds(1));
    Collector out;
    Status err = world->source().Search(ctx, *client, {"Zahnarzt", "Berlin", 0}, out);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err->isBlocked()) << err->message();
    ASSERT_NE(err->block(), nullptr);
    EXPECT_EQ(err->block()->reason.rfind("HTTP 403", 0), 0u) << err->block()->reason;
    EXPECT_TRUE(out.added.empty());
  }
}

}  // namespace
}  // namespace vnl
