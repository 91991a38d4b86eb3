// The Luxembourg directory. Result pages are HTML; a page is cut into listing blocks and every
// field is read from its block by a pattern of its own. Result pages carry neither phone nor
// e-mail, so a search opens every new listing's own page before handing the listing over; the
// same FetchDetail serves the e-mail look-up afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/source.h"
#include "sources/kit.h"

namespace vnl {

// base + "/fr/recherche?" + "q" = keyword and "w" = place, url-encoded in that order (spaces as
// "+"), followed by "&p=" and the page from page 2 on.
std::string editusSearchURL(std::string_view base, std::string_view keyword, std::string_view place,
                            int page);

// The hit count a result page announces ("| 1 234 résultats"), its digits read whatever stands
// between them (spaces, points, no-break spaces); 0 when the page has none or it is too large.
int64_t editusTotal(std::string_view page);

// The listings of a result page, in page order. The sponsored strip (from id="top-frames" up to
// the next "</section>") is left out first. A listing runs from one
// `<li class="search-list-item company"` to the next; one without a company id or a linked name
// is skipped. Fills Key ("lu_editus:" + id), Source, Country, Name, URL (the name's link through
// siteAddress with base: as written when absolute, resolved when relative, empty when it leads
// off the site), Street, Zip, City (a bracketed part at its end dropped), Lat, Lon, Rating
// (decimal comma or point), Reviews and Website. Phone and e-mail come from the detail page.
std::vector<Business> parseEditus(std::string_view page, std::string_view base);

// Fills the empty ones of Phone (data-tel), Email (the first "mailto:", up to any "?") and
// Website from a listing's own page; what is already known stays.
void applyEditusDetail(std::string_view page, Business& b);

class Editus : public Source, public DetailFetcher {
 public:
  // options.base: the site's address, e.g. "https://www.editus.lu".
  explicit Editus(SiteOptions options) : options_(std::move(options)) {}

  std::string Country() const override { return "LU"; }
  std::string ID() const override { return "lu_editus"; }
  std::string Lang() const override { return "fr"; }
  std::string Name() const override { return "Editus"; }

  // An empty place is searched as "Luxembourg"; the listings still carry the place as given.
  // Pages 1 to 200, until a 404, a page without a listing new to this search, or the total that
  // page 1 announces. Each new listing is completed from its detail page before it is handed
  // over: a blocked detail page ends the search with the block, other detail failures are passed
  // over. Errors of the client for a result page come back unchanged. Progress after every
  // listing handed over and (offered, offered) at the end; when the maximum ends the search,
  // nothing more is fetched and no last progress is reported. No log lines.
  Status Search(Context& ctx, Client& client, const Query& query, Emitter& out) override;
  // Sends nothing for a listing without URL, with a URL off the site, or with both phone and
  // e-mail known. Fills the empty fields from the page at its URL, whatever the page's status;
  // errors of the client (a block included) come back unchanged.
  Status FetchDetail(Context& ctx, Client& client, Business& b) override;

 private:
  const SiteOptions options_;
};

}  // namespace vnl
