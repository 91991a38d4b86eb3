// The Nordic directory family: Gule Sider (Norway), Eniro (Sweden) and Krak (Denmark) share one
// site design. Result pages carry their listings as JSON-LD: an "ItemList" of business items in a
// script's "@graph". A search pages through "<words>/<list word>/<page>" until a short page, a
// page without new listings, the announced total, the maximum, a 404 or page 400. FetchDetail
// adds web site, e-mail and phone from the business's own JSON-LD record on its page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/source.h"
#include "sources/kit.h"

namespace vnl {

// One directory of the family.
struct EniroSite {
  std::string id;       // catalogue id, also the prefix of every listing key
  std::string country;  // ISO code
  std::string lang;
  std::string name;     // display name
  std::string base;     // scheme://host[:port], no trailing slash
  std::string listSeg;  // the path word that asks for a list of businesses ("bedrifter")
};

// The three sites with the base addresses of the process-wide endpoints, in catalogue order.
std::vector<EniroSite> eniroSites();

// The hit count a result page announces in its embedded data (quotes escaped or not); 0 when the
// page has none.
int64_t eniroHits(std::string_view page);

class Eniro : public Source, public DetailFetcher {
 public:
  explicit Eniro(EniroSite site) : site_(std::move(site)) {}

  std::string Country() const override { return site_.country; }
  std::string ID() const override { return site_.id; }
  std::string Lang() const override { return site_.lang; }
  std::string Name() const override { return site_.name; }

  // Errors of the client (a block included) come back unchanged; a 404 ends the paging. Progress
  // after every page and (offered, offered) at the end. Writes no log lines.
  Status Search(Context& ctx, Client& client, const Query& query, Emitter& out) override;
  // Does nothing without a URL, with a URL off the site (siteAddress), or with both web site and
  // e-mail known. Fills the empty ones of web site, e-mail and phone from the record whose "@id"
  // ends with "#business".
  Status FetchDetail(Context& ctx, Client& client, Business& b) override;

  // base + "/" + the lower-cased words of keyword and place, each escaped as a path segment and
  // joined with "+", + "/" + the escaped list word, + "/" + page from page 2 on.
  std::string searchURL(std::string_view keyword, std::string_view place, int page) const;
  // The listings of every JSON-LD "ItemList" on a result page, in page order. A list with one item
  // of the wrong shape is dropped whole; items without a name are skipped. URL is the item's "url"
  // through siteAddress: empty when it leads off the site.
  std::vector<Business> parse(std::string_view page) const;

 private:
  const EniroSite site_;
};

}  // namespace vnl
