/*
 * Builds the fake web sites of the directory sources for tests. Each FakeDirectory subclass
 * registers routes on its site_ through three overrides: serveListings(count) serves count
 * listings for a search for "Zahnarzt" in "Berlin", serveBlock answers that search with a refusal,
 * and serveListingLink(href) serves one listing whose link is href. Where a directory pages, up to
 * eight listings go on the first page and the rest on a second page. The makers table maps each
 * source id to a factory. fakeDirectory creates a fresh fake by id, and fakeDirectoryIds lists the
 * ids in table order.
 */
#include "support/fake_directories.h"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/endpoints.h"
#include "fetch/url.h"

namespace vnl::test {
namespace {

// For count 20, the first page holds 8 listings and the second holds 12. For count 8 or less,
// count - kFirstPage is zero or negative, and the listing loops then produce nothing.
constexpr int kFirstPage = 8;  // listings on a first page, where the directory pages

int firstPage(int count) { return std::min(count, kFirstPage); }

// text as the value of a double-quoted markup attribute.
std::string attribute(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '<') {
      out += "&lt;";
    } else {
      out += c;
    }
  }
  return out;
}

// The German directory: a first page and a load-more block with the rest.
class GelbeSeitenFake : public FakeDirectory {
 public:
  using FakeDirectory::FakeDirectory;

  // The first page carries the total count in the loadMoreGesamtzahl span. The rest come from
  // POSTs to /ajaxsuche whose form body names the first listing wanted.
  void serveListings(int count) override {
    site_.on("GET", "/suche/zahnarzt/berlin",
             answer(200, "<html><span id=\"loadMoreGesamtzahl\">" + std::to_string(count) + "</span>" +
                             listings(1, firstPage(count)) + "</html>"));
    site_.on("POST", "/ajaxsuche", [count](const SeenRequest& r, httplib::Response& res) {
      const int from = std::stoi(parseQuery(r.body)["position"].at(0));
      // At most 10 listings per reply, never a negative number. With count 20, position 9 gives
      // listings 9..18 and position 19 gives 19..20.
      const int n = std::max(0, std::min(10, count - from + 1));
      res.set_content(nlohmann::json{{"anzahlTreffer", n}, {"html", listings(from, n)}}.dump(),
                      "application/json");
    });
  }
  void serveBlock() override {
    site_.on("GET", "/suche/zahnarzt/berlin", answer(403, "<title>Access Denied</title>"));
  }
  void serveListingLink(const std::string& href) override {
    site_.on(
        "GET", "/suche/zahnarzt/berlin",
        answer(200, R"(<html><span id="loadMoreGesamtzahl">1</span><article class="mod mod-Treffer" )"
                    R"(data-realid=")" +
                        attribute(href) + R"("><h2 class="mod-Treffer__name">Firma</h2></article></html>)"));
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
};

// The Austrian directory: the place is accepted as typed; the listings live in the page's
// application state.
class HeroldFake : public FakeDirectory {
 public:
  using FakeDirectory::FakeDirectory;

  void serveListings(int count) override {
    // The pager text "Seite 1 / <pages>" tells the client whether a second page exists. It reads
    // "Seite 1" even on the second page.
    const int pages = count > kFirstPage ? 2 : 1;
    site_.on("GET", "/gelbe-seiten/suche/", [count, pages](const SeenRequest& r, httplib::Response& res) {
      // The query is not otherwise checked. Any request whose query does not end in "&seite=2"
      // gets the first page.
      const bool second = r.query.ends_with("&seite=2");
      res.set_content(
          second ? page(kFirstPage + 1, count - kFirstPage, pages) : page(1, firstPage(count), pages),
          "text/html");
    });
  }
  void serveBlock() override {
    site_.on("GET", "/gelbe-seiten/suche/", answer(403, "<title>Access Denied</title>"));
  }
  // The listing's encrypted id, a part of its address, is href.
  void serveListingLink(const std::string& href) override {
    // The listing object refers to the other entries by index: "0" is "id1", "1" is "Firma", and
    // "2" (both cryptedSid and slug) is href.
    const nlohmann::json objs = {"id1",
                                 "Firma",
                                 href,
                                 {{"sid", "0"},
                                  {"name", "1"},
                                  {"cryptedSid", "2"},
                                  {"slug", "2"},
                                  {"contacts", nlohmann::json::array()}}};
    site_.on("GET", "/gelbe-seiten/suche/",
             answer(200, R"(<p>Seite 1 / 1</p><script type="qwik/json">)" +
                             nlohmann::json{{"objs", objs}}.dump() + "</script>"));
  }

 private:
  // Index i as the state's reference text, in base 36.
  static std::string ref(size_t i) {
    // For example, 0 gives "0", 35 gives "z" and 37 gives "11". The do-while makes 0 yield one
    // digit rather than an empty text.
    std::string out;
    do {
      out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[i % 36]);
      i /= 36;
    } while (i > 0);
    return out;
  }

  static std::string page(int first, int count, int pages) {
    nlohmann::json objs = nlohmann::json::array();
    for (int n = first; n < first + count; ++n) {
      objs.push_back("id" + std::to_string(n));
      objs.push_back("Firma " + std::to_string(n));
      // After the two pushes, the id and name sit at size-2 and size-1. The first listing's refs
      // are "0" and "1", with its object at 2; the second listing's are "3" and "4".
      const std::string id = ref(objs.size() - 2), name = ref(objs.size() - 1);
      objs.push_back(
          {{"sid", id}, {"name", name}, {"cryptedSid", id}, {"contacts", nlohmann::json::array()}});
    }
    return "<p>Seite 1 / " + std::to_string(pages) + "</p><script type=\"qwik/json\">" +
           nlohmann::json{{"objs", objs}}.dump() + "</script>";
  }
};

// The Nordic family: one page of JSON-LD listings (the sites' pages hold 25), on the list word of
// the site.
class EniroFake : public FakeDirectory {
 public:
  EniroFake(std::string id, std::string listPath)
      : FakeDirectory(std::move(id)), path_(std::move(listPath)) {}

  void serveListings(int count) override {
    std::string items;
    for (int n = 1; n <= count; ++n) {
      if (n > 1) items += ',';
      // Listing n links to "<site>/firma-n/<1000+n>/bedrift" on the fake site itself.
      items += R"({"item":{"@type":"Dentist","name":"Firma )" + std::to_string(n) + R"(","url":")" +
               site_.url() + "/firma-" + std::to_string(n) + "/" + std::to_string(1000 + n) +
               R"(/bedrift"}})";
    }
    site_.on("GET", path_,
             answer(200, R"(<script type="application/ld+json">{"@graph":[{"@type":"ItemList",)"
                         R"("itemListElement":[)" +
                             items + "]}]}</script>"));
  }
  void serveBlock() override { site_.on("GET", path_, answer(403, "<title>Access Denied</title>")); }
  void serveListingLink(const std::string& href) override {
    const nlohmann::json item = {{"item", {{"@type", "Dentist"}, {"name", "Firma"}, {"url", href}}}};
    site_.on("GET", path_,
             answer(200, R"(<script type="application/ld+json">{"@graph":[{"@type":"ItemList",)"
                         R"("itemListElement":[)" +
                             item.dump() + "]}]}</script>"));
  }

 private:
  std::string path_;
};

// The Benelux family: the search form redirects to the listing address, which pages.
class PagesDorFake : public FakeDirectory {
 public:
  PagesDorFake(std::string id, std::string form) : FakeDirectory(std::move(id)), form_(std::move(form)) {}

  // The form route redirects with 302 to the listing address. The second page lives at "2/" under
  // it, and every page's heading carries the total count.
  void serveListings(int count) override {
    site_.on("GET", form_, [](const SeenRequest&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/zahnarzt/berlin/");
    });
    site_.on("GET", "/zahnarzt/berlin/", answer(200, listings(1, firstPage(count), count)));
    site_.on("GET", "/zahnarzt/berlin/2/", answer(200, listings(kFirstPage + 1, count - kFirstPage, count)));
  }
  void serveBlock() override { site_.on("GET", form_, answer(403, "")); }
  // The listing's "href" in its JSON attribute, which the site appends to its own address.
  void serveListingLink(const std::string& href) override {
    // Registers the redirect first, then answers the listing address with one item whose JSON
    // carries href.
    serveListings(1);
    // The JSON holds double quotes, so it goes through attribute() before being placed in the
    // attribute.
    const std::string small = nlohmann::json{{"title", "Firma"}, {"href", href}}.dump();
    site_.on("GET", "/zahnarzt/berlin/",
             answer(200, R"(<h1>1 resultaten</h1><li id="L1" class="result-item" data-small-result=")" +
                             attribute(small) + R"("></li>)"));
  }

 private:
  static std::string listings(int first, int count, int total) {
    std::string out = "<h1>" + std::to_string(total) + " resultaten</h1>";
    for (int n = first; n < first + count; ++n) {
      out += R"(<li id="L)" + std::to_string(n) + R"(" class="result-item" data-js-map-title="Firma )" +
             std::to_string(n) + R"("></li>)";
    }
    return out;
  }

  std::string form_;
};

// The French directory, whose pages hold listings of France and Monaco mixed: each page lists
// French listings n and Monaco listings 100 + n, each completed from its detail page; the page
// after the last is "not found".
class PagesJaunesFake : public FakeDirectory {
 public:
  using FakeDirectory::FakeDirectory;
  // Both the fr_pagesjaunes and mc_pagesjaunes fakes report this key.
  std::string endpointKey() const override { return "fr_pagesjaunes"; }

  void serveListings(int count) override {
    site_.on("GET", "/annuaire/chercherlespros", [count](const SeenRequest& r, httplib::Response& res) {
      // With no page field, the French listings 1..8 with postcode 75001 come before the Monaco
      // listings 101..108 with 98000. Page 2 puts Monaco first, and any other page is 404.
      auto page = parseQuery(r.query)["page"];
      if (page.empty()) {
        res.set_content(listings(1, firstPage(count), "75001") + listings(101, firstPage(count), "98000"),
                        "text/html");
      } else if (page[0] == "2" && count > kFirstPage) {
        res.set_content(listings(kFirstPage + 101, count - kFirstPage, "98000") +
                            listings(kFirstPage + 1, count - kFirstPage, "75001"),
                        "text/html");
      } else {
        res.status = 404;
      }
    });
    // Every other path, such as a listing's detail page, answers with the same phone number.
    site_.otherwise(answer(200, R"(<span class="coord-numero">0123456789</span>)"));
  }
  void serveBlock() override {
    site_.on("GET", "/annuaire/chercherlespros", answer(403, "<title>Access Denied</title>"));
  }

 private:
  static std::string listings(int first, int count, const std::string& zip) {
    std::string out;
    for (int n = first; n < first + count; ++n) {
      out += R"(<li id="bi-)" + std::to_string(n) +
             R"(" class="bi"><h3 class="bi-denomination-title">Firma )" + std::to_string(n) +
             R"(</h3><a class="bi-adresse-link">1 rue Haute )" + zip + "<span></span></a></li>";
    }
    return out;
  }
};

// The Luxembourg directory: result pages of listing blocks with the hit count, the second page at
// "&p=2", and every listing's own page, which holds its phone.
class EditusFake : public FakeDirectory {
 public:
  using FakeDirectory::FakeDirectory;

  void serveListings(int count) override {
    const std::string base = site_.url();
    site_.on("GET", "/fr/recherche", [base, count](const SeenRequest& r, httplib::Response& res) {
      auto fields = parseQuery(r.query);
      const auto page = fields["p"];
      // Each field must be present exactly once with exactly this value; any other search is not
      // found.
      if (fields["q"] != std::vector<std::string>{"Zahnarzt"} ||
          fields["w"] != std::vector<std::string>{"Berlin"}) {
        res.status = 404;
      } else if (page.empty()) {
        res.set_content(listings(base, 1, firstPage(count), count), "text/html");
      } else if (page[0] == "2" && count > kFirstPage) {
        res.set_content(listings(base, kFirstPage + 1, count - kFirstPage, count), "text/html");
      } else {
        res.status = 404;
      }
    });
    // Each detail page answers with the same phone link.
    site_.otherwise(answer(200, R"(<a class="phone" data-tel="+352 26 00 00 00">)"));
  }
  void serveBlock() override {
    site_.on("GET", "/fr/recherche", answer(403, "<title>Access Denied</title>"));
  }
  // The name's link, which is also the detail page the search opens.
  void serveListingLink(const std::string& href) override {
    site_.on("GET", "/fr/recherche",
             answer(200,
                    "<h1>Zahnarzt | 1 r\xc3\xa9sultats</h1><ul>"
                    R"(<li class="search-list-item company" data-idCompany="1"><h2 class="name"><a href=")" +
                        attribute(href) + R"(">Firma</a></h2></li></ul>)"));
  }

 private:
  static std::string listings(const std::string& base, int first, int count, int total) {
    std::string out = "<h1>Zahnarzt | " + std::to_string(total) + " r\xc3\xa9sultats</h1><ul>";
    for (int n = first; n < first + count; ++n) {
      const std::string id = std::to_string(n);
      out += R"(<li class="search-list-item company" data-idCompany=")" + id +
             R"("><h2 class="name"><a href=")" + base + "/fr/firma-" + id + R"(">Firma )" + id +
             "</a></h2></li>";
    }
    return out + "</ul>";
  }
};

// The Greek directory: JSON-LD listings on "/search/<keyword>/<place>/"; a page holds 20, so up to
// 16 listings fit on the first and only page, and "?page=1" is never asked for.
class VriskoFake : public FakeDirectory {
 public:
  using FakeDirectory::FakeDirectory;

  void serveListings(int count) override {
    std::string items;
    for (int n = 1; n <= count; ++n) {
      if (n > 1) items += ',';
      items += R"({"item":{"@type":"Dentist","@id":"https://www.vrisko.test/details/v)" + std::to_string(n) +
               R"(","name":"Firma )" + std::to_string(n) + R"("}})";
    }
    site_.on("GET", kPath,
             [page = R"(<script type="application/ld+json">{"@graph":[{"@type":"ItemList",)"
                     R"("itemListElement":[)" +
                     items + "]}]}</script>"](const SeenRequest& r, httplib::Response& res) {
               // Only the request without a query gets the page. Asking for any page number,
               // "?page=1" included, is not found.
               if (r.query.empty()) {
                 res.set_content(page, "text/html");
               } else {
                 res.status = 404;
               }
             });
  }
  void serveBlock() override { site_.on("GET", kPath, answer(403, "<title>Access Denied</title>")); }
  void serveListingLink(const std::string& href) override {
    const nlohmann::json item = {
        {"item", {{"@type", "Dentist"}, {"@id", "v1"}, {"name", "Firma"}, {"url", href}}}};
    site_.on("GET", kPath,
             answer(200, R"(<script type="application/ld+json">{"@graph":[{"@type":"ItemList",)"
                         R"("itemListElement":[)" +
                             item.dump() + "]}]}</script>"));
  }

 private:
  static constexpr const char* kPath = "/search/zahnarzt/berlin/";
};

// The Swiss telephone directory's programming interface: an Atom feed of both countries' entries
// mixed (Swiss entry n, Liechtenstein entry 100 + n, in turn), 16 entries a reply from the asked
// position, whatever page size was asked for. A request with other query fields is not found.
class SearchChFake : public FakeDirectory {
 public:
  using FakeDirectory::FakeDirectory;
  // Both the ch_searchch and li_searchch fakes report this key.
  std::string endpointKey() const override { return "ch_searchch"; }

  void serveListings(int count) override {
    site_.on("GET", "/tel/api/", [count](const SeenRequest& r, httplib::Response& res) {
      Values q = parseQuery(r.query);
      // A missing or repeated pos becomes 0, which the check below turns into a 404.
      const int pos = q["pos"].size() == 1 ? std::stoi(q["pos"][0]) : 0;
      q.erase("pos");
      q.erase("key");
      // After pos and key are removed, the remaining fields must match exactly, so any key value
      // is accepted.
      const Values want = {{"firma", {"1"}},  {"lang", {"de"}},      {"maxnum", {"200"}},
                           {"privat", {"0"}}, {"was", {"Zahnarzt"}}, {"wo", {"Berlin"}}};
      if (q != want || pos < 1) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      }
      const std::string ns = defaultEndpoints().searchchNs;
      std::string body = R"(<?xml version="1.0" encoding="utf-8"?><feed xmlns="http://www.w3.org/2005/Atom")"
                         R"( xmlns:openSearch="urn:example:paging" xmlns:tel=")" +
                         ns + R"("><openSearch:totalResults>)" + std::to_string(2 * count) +
                         "</openSearch:totalResults>";
      // Serves up to 16 entries from index pos-1, bounded by the 2*count entries there are. With
      // count 10 and pos 1, indexes 0..15 give 1, 101, 2, 102 … 8, 108. Then pos 17 gives 9, 109,
      // 10, 110.
      for (int i = pos - 1; i < std::min(2 * count, pos - 1 + 2 * kFirstPage); ++i) {
        const int n = i % 2 == 0 ? i / 2 + 1 : 100 + i / 2 + 1;
        body += "<entry><id>urn:uuid:" + std::to_string(n) + "</id><title>Firma " + std::to_string(n) +
                "</title><tel:id>" + std::to_string(n) + "</tel:id><tel:zip>" + (n < 100 ? "8001" : "9490") +
                "</tel:zip></entry>";
      }
      res.set_content(body + "</feed>", "application/atom+xml");
    });
  }
  void serveBlock() override { site_.on("GET", "/tel/api/", answer(403, "<title>Access Denied</title>")); }
  // The entry's HTML page, both instances' (a Swiss and a Liechtenstein postcode).
  void serveListingLink(const std::string& href) override {
    std::string body = R"(<?xml version="1.0" encoding="utf-8"?><feed xmlns="http://www.w3.org/2005/Atom")"
                       R"( xmlns:openSearch="urn:example:paging" xmlns:tel=")" +
                       defaultEndpoints().searchchNs +
                       R"("><openSearch:totalResults>2</openSearch:totalResults>)";
    // Both entries link to the same href and differ only in their postcode, which also serves as
    // their id.
    for (const char* zip : {"8001", "9490"}) {
      body += std::string("<entry><title>Firma ") + zip + "</title><tel:id>" + zip + "</tel:id><tel:zip>" +
              zip + R"(</tel:zip><link rel="alternate" type="text/html" href=")" + attribute(href) +
              R"("/></entry>)";
    }
    site_.on("GET", "/tel/api/", answer(200, body + "</feed>", {{"Content-Type", "application/atom+xml"}}));
  }
};

// The Latvian directory: keyword and place as path segments of the search-result host (its base
// address is the site's root here); each page names the next in a link element.
class ZLFake : public FakeDirectory {
 public:
  using FakeDirectory::FakeDirectory;

  void serveListings(int count) override {
    // The next link is absolute on the fake site and is left out when everything fits on the first
    // page.
    const std::string second = count > kFirstPage ? site_.url() + "/Zahnarzt/Berlin/2" : "";
    site_.on("GET", "/Zahnarzt/Berlin", answer(200, page(1, firstPage(count), second)));
    // Registered even when no page links to it. With count 8 or less it holds no listings.
    site_.on("GET", "/Zahnarzt/Berlin/2", answer(200, page(kFirstPage + 1, count - kFirstPage, "")));
  }
  void serveBlock() override {
    site_.on("GET", "/Zahnarzt/Berlin", answer(403, "<title>Access Denied</title>"));
  }
  // The title link and the next-page link.
  void serveListingLink(const std::string& href) override {
    // The next link also points at href, so the search follows href both as a listing and as the
    // next page.
    site_.on("GET", "/Zahnarzt/Berlin",
             answer(200, R"(<link rel="next" href=")" + attribute(href) +
                             R"("><div class="list__item"><h2 class="list__title"><a href=")" +
                             attribute(href) + R"(">Firma</a></h2></div>)"));
  }

 private:
  static std::string page(int first, int count, const std::string& next) {
    std::string out = next.empty() ? "" : R"(<link rel="next" href=")" + next + R"(">)";
    for (int n = first; n < first + count; ++n) {
      out += R"(<div class="list__item"><h2 class="list__title"><a href="/company/firma-)" +
             std::to_string(n) + R"(/">Firma )" + std::to_string(n) + "</a></h2></div>";
    }
    return out;
  }
};

// The Lithuanian directory: keyword and place as query fields of its search path; each page
// points to the next with an arrow link relative to the site.
class LT1551Fake : public FakeDirectory {
 public:
  using FakeDirectory::FakeDirectory;

  void serveListings(int count) override {
    site_.on("GET", "/paieska/", [count](const SeenRequest& r, httplib::Response& res) {
      // The query must match exactly, fields in this order. The second page's query is reached
      // only when the "&amp;" of the arrow link is decoded.
      if (r.query == "city=Berlin&keyword=Zahnarzt") {
        res.set_content(page(1, firstPage(count), count > kFirstPage), "text/html");
      } else if (r.query == "city=Berlin&keyword=Zahnarzt&page=2") {
        res.set_content(page(kFirstPage + 1, count - kFirstPage, false), "text/html");
      } else {
        res.status = 404;
      }
    });
  }
  void serveBlock() override { site_.on("GET", "/paieska/", answer(403, "<title>Access Denied</title>")); }
  // The card's path, which the site appends to its own address, and the next-page arrow.
  void serveListingLink(const std::string& href) override {
    // href serves as both the card's link and the next-page arrow's target.
    site_.on("GET", "/paieska/",
             answer(200, R"(<div class="tm-mcard"><h3 class="tm-mcard-title"><a href=")" + attribute(href) +
                             R"(">Firma</a></h3></div><a href=")" + attribute(href) +
                             R"("><i class="uk-icon-angle-right"></i></a>)"));
  }

 private:
  static std::string page(int first, int count, bool more) {
    std::string out;
    for (int n = first; n < first + count; ++n) {
      out += R"(<div class="tm-mcard"><h3 class="tm-mcard-title"><a href="/imones/firma-)" +
             std::to_string(n) + R"(/">Firma )" + std::to_string(n) + "</a></h3></div>";
    }
    if (more) {
      out += R"(<a href="/paieska/?city=Berlin&amp;keyword=Zahnarzt&amp;page=2">)"
             R"(<i class="uk-icon-angle-right"></i></a>)";
    }
    return out;
  }
};

// Pairs a source id with the factory that builds its fake.
struct Maker {
  const char* id;
  std::function<std::unique_ptr<FakeDirectory>(std::string)> make;
};

template <typename Fake, typename... Args>
std::function<std::unique_ptr<FakeDirectory>(std::string)> with(Args... args) {
  // The extra arguments are captured by value and copied into every fake, so the factory can be
  // called any number of times.
  return [=](std::string id) { return std::make_unique<Fake>(std::move(id), args...); };
}

const std::vector<Maker>& makers() {
  // Built once on first use. Its order is the order fakeDirectoryIds reports.
  static const std::vector<Maker> all = {
      {"de_gelbeseiten", with<GelbeSeitenFake>()},
      {"at_herold", with<HeroldFake>()},
      {"fr_pagesjaunes", with<PagesJaunesFake>()},
      {"mc_pagesjaunes", with<PagesJaunesFake>()},
      {"no_gulesider", with<EniroFake>(std::string("/zahnarzt+berlin/bedrifter"))},
      {"se_eniro", with<EniroFake>(std::string("/zahnarzt+berlin/f%C3%B6retag"))},
      {"dk_krak", with<EniroFake>(std::string("/zahnarzt+berlin/firmaer"))},
      {"be_pagesdor", with<PagesDorFake>(std::string("/bedrijven/"))},
      {"nl_goudengids", with<PagesDorFake>(std::string("/nl/bedrijven/"))},
      {"lu_editus", with<EditusFake>()},
      {"gr_vrisko", with<VriskoFake>()},
      {"ch_searchch", with<SearchChFake>()},
      {"li_searchch", with<SearchChFake>()},
      {"lv_zl", with<ZLFake>()},
      {"lt_1551", with<LT1551Fake>()},
  };
  return all;
}

}  // namespace

std::unique_ptr<FakeDirectory> fakeDirectory(std::string_view id) {
  for (const auto& m : makers()) {
    // A fresh fake on every call; an id not in the table gives nullptr.
    if (id == m.id) return m.make(std::string(id));
  }
  return nullptr;
}

const std::vector<std::string>& fakeDirectoryIds() {
  // Built once from the table on first use and kept for later calls.
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (const auto& m : makers()) out.push_back(m.id);
    return out;
  }();
  return ids;
}

}  // namespace vnl::test
