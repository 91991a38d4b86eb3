// What every adapter promises the job runner, checked against each one through a fake of its site:
// the maximum (none, and 5 across pages), a stop (Add answering false) ends the search with
// success, listings the store drops as duplicates still count as offered, keyword and place go on
// every listing, a site's refusal comes back as the blocked-by-site error, and an address a page
// gives (listing, detail or next page) never leads off the directory's site.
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
#include "sources/editus.h"
#include "sources/eniro.h"
#include "sources/gelbeseiten.h"
#include "sources/herold.h"
#include "sources/lt1551.h"
#include "sources/osm.h"
#include "sources/pagesdor.h"
#include "sources/pagesjaunes.h"
#include "sources/searchch.h"
#include "sources/vrisko.h"
#include "sources/zllv.h"
#include "support/collector.h"
#include "support/fake_directories.h"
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
  // The site answers the search with one listing whose address, as the page carries it, is href.
  virtual void serveListingLink(const std::string& href) = 0;
  // The site the listings' addresses belong to, and the fake that got the search's requests.
  virtual std::string listingSite() = 0;
  virtual FakeSite& site() = 0;
};

// A directory adapter pointed at the shared fake of its site.
class DirectoryWorld : public World {
 public:
  DirectoryWorld(std::string_view id, const std::function<std::unique_ptr<Source>(const std::string&)>& make)
      : fake_(test::fakeDirectory(id)), source_(make(fake_->site().url())) {}
  Source& source() override { return *source_; }
  void serveListings() override { fake_->serveListings(kListings); }
  void serveBlock() override { fake_->serveBlock(); }
  void serveListingLink(const std::string& href) override { fake_->serveListingLink(href); }
  std::string listingSite() override { return fake_->site().url(); }
  FakeSite& site() override { return fake_->site(); }

 private:
  std::unique_ptr<test::FakeDirectory> fake_;
  std::unique_ptr<Source> source_;
};

template <typename Site>
Site withBase(std::vector<Site> sites, std::string_view id, const std::string& base) {
  for (auto& s : sites) {
    if (s.id == id) {
      s.base = base;
      return s;
    }
  }
  ADD_FAILURE() << "no site " << id;
  return {};
}

// OpenStreetMap: a Nominatim place and one Overpass reply, all four servers on one fake.
class OSMWorld : public World {
 public:
  OSMWorld() {
    OSMOptions o;
    for (auto& address : o.overpass) address = site_.url() + "/api/interpreter";
    o.nominatim = site_.url();
    o.osmSite = kOSMSite;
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
  // The element's type, a part of its address on the map site.
  void serveListingLink(const std::string& href) override {
    serveListings();
    site_.on(
        "POST", "/api/interpreter",
        test::answer(
            200,
            nlohmann::json{{"elements",
                            {{{"type", href}, {"id", 1}, {"lat", 1}, {"lon", 2}, {"tags", {{"name", "N"}}}}}}}
                .dump()));
  }
  std::string listingSite() override { return kOSMSite; }
  FakeSite& site() override { return site_; }

 private:
  static constexpr const char* kOSMSite = "https://www.openstreetmap.test";
  FakeSite site_;
  std::shared_ptr<test::InstantClock> clock_ = std::make_shared<test::InstantClock>();
  OSMState state_;
  std::unique_ptr<OSM> source_;
};

struct Adapter {
  const char* name;
  std::function<std::unique_ptr<World>()> make;
};

// An adapter built from its base address and the kit's options.
template <typename A, typename... Args>
std::unique_ptr<World> directory(std::string_view id, Args... args) {
  return std::make_unique<DirectoryWorld>(id, [=](const std::string& base) {
    return std::make_unique<A>(SiteOptions{base, {}}, args...);
  });
}

// An adapter of a family of sites, built from its site record with the fake's base address.
template <typename A, typename Site>
std::unique_ptr<World> family(std::string_view id, std::vector<Site> sites) {
  return std::make_unique<DirectoryWorld>(id, [id = std::string(id), sites](const std::string& base) {
    return std::make_unique<A>(withBase(sites, id, base));
  });
}

// One of the Swiss directory's two instances, on the fake's base address.
std::unique_ptr<World> swiss(std::string_view id, bool li) {
  return std::make_unique<DirectoryWorld>(id, [li](const std::string& base) {
    SearchChOptions o = searchChOptions();
    o.site = SiteOptions{base, {}};
    return std::make_unique<SearchCH>(std::move(o), li);
  });
}

const Adapter kAdapters[] = {
    {"de_gelbeseiten", [] { return directory<GelbeSeiten>("de_gelbeseiten"); }},
    {"at_herold", [] { return directory<Herold>("at_herold"); }},
    {"fr_pagesjaunes", [] { return directory<PagesJaunes>("fr_pagesjaunes", false); }},
    {"mc_pagesjaunes", [] { return directory<PagesJaunes>("mc_pagesjaunes", true); }},
    {"no_gulesider", [] { return family<Eniro>("no_gulesider", eniroSites()); }},
    {"se_eniro", [] { return family<Eniro>("se_eniro", eniroSites()); }},
    {"dk_krak", [] { return family<Eniro>("dk_krak", eniroSites()); }},
    {"be_pagesdor", [] { return family<PagesDor>("be_pagesdor", pagesDorSites()); }},
    {"nl_goudengids", [] { return family<PagesDor>("nl_goudengids", pagesDorSites()); }},
    {"lu_editus", [] { return directory<Editus>("lu_editus"); }},
    {"gr_vrisko", [] { return directory<Vrisko>("gr_vrisko"); }},
    {"ch_searchch", [] { return swiss("ch_searchch", false); }},
    {"li_searchch", [] { return swiss("li_searchch", true); }},
    {"lv_zl", [] { return directory<ZLLV>("lv_zl", std::string("zl.test")); }},
    {"lt_1551", [] { return directory<LT1551>("lt_1551", std::string("1551.test")); }},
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

// Whether address is on site (scheme://host:port): the same scheme, host and port.
bool onSite(const std::string& address, const std::string& site) {
  auto a = parseURL(address);
  auto s = parseURL(site);
  return a.ok() && s.ok() && a->userinfo.empty() && a->scheme == s->scheme && a->host == s->host;
}

// The path of address as a client sends it: bytes that may not stand in an address escaped.
std::string pathOnTheWire(const std::string& address) {
  auto u = parseURL(address);
  if (!u.ok()) return {};
  Url path;
  path.scheme = "http";
  path.host = "h";
  path.path = u->path;
  return path.str().substr(std::string("http://h").size());
}

TEST(SourceContract, AddressesFromAPageStayOnTheDirectorysSite) {
  // A second site on 127.0.0.1 plays every other host that a request could reach; names under
  // ".invalid" never resolve.
  FakeSite other;
  const std::string elsewhere = other.host();
  const std::string hrefs[] = {
      "//other.invalid/x",     ".other.invalid/x",       "@other.invalid/x",    "\\other.invalid",
      "\\\\other.invalid/x",   "http://other.invalid/x", "javascript:alert(1)", "http://" + elsewhere + "/x",
      "//" + elsewhere + "/x", "@" + elsewhere + "/x",
  };
  for (const auto& adapter : kAdapters) {
    for (const auto& href : hrefs) {
      SCOPED_TRACE(std::string(adapter.name) + ": " + href);
      auto world = adapter.make();
      world->serveListingLink(href);
      const size_t otherBefore = other.requestCount();
      Context ctx;
      auto client = NewClient(std::chrono::milliseconds(1));
      Collector out;
      Status err = world->source().Search(ctx, *client, {"Zahnarzt", "Berlin", 0}, out);
      EXPECT_FALSE(err) << err->message();
      EXPECT_FALSE(out.added.empty()) << "a listing whose address fails keeps everything else";
      for (const Business& b : out.added) {
        EXPECT_TRUE(b.url.empty() || onSite(b.url, world->listingSite())) << b.url;
      }

      // The detail step, as the job's option runs it, on the listings found and on a listing whose
      // address is the page's text itself (as read back from a results file).
      if (auto* detail = dynamic_cast<DetailFetcher*>(&world->source())) {
        std::vector<Business> listings = out.added;
        listings.emplace_back().url = href;
        for (Business& b : listings) {
          b.phone = b.email = b.website = "";
          Status detailErr = detail->FetchDetail(ctx, *client, b);
          EXPECT_FALSE(detailErr) << detailErr->message();
        }
      }

      EXPECT_EQ(other.requestCount(), otherBefore) << "a request reached another site";
      // The directory's fake saw its own search pages and, besides, only addresses on its site:
      // the listings' own and the page's text read as an address relative to the site.
      const std::string root = world->site().url() + "/";
      auto relative = resolveURL(root, href);
      for (const SeenRequest& r : world->site().requests()) {
        bool known = world->site().serves(r.method, r.path);
        for (const Business& b : out.added)
          known = known || (!b.url.empty() && pathOnTheWire(b.url) == r.path);
        if (relative.ok() && onSite(*relative, world->site().url())) {
          known = known || pathOnTheWire(*relative) == r.path;
        }
        EXPECT_TRUE(known) << r.method << " " << r.path;
      }
    }
  }
}

}  // namespace
}  // namespace vnl
