// The French directory, which also lists the businesses of Monaco. Two catalogue entries share
// this one adapter and the same search pages; each keeps only the listings of its own country,
// told apart by the postcode (Monaco's begin with "980"). Result pages carry no phone or e-mail,
// so a search fetches every listing's detail page before handing the listing over; the same
// FetchDetail serves the e-mail look-up afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/source.h"
#include "sources/kit.h"

namespace vnl {

// base + "/annuaire/chercherlespros?" + the query fields "ou" = place, "page" = page (from page 2
// on) and "quoiqui" = keyword, url-encoded in that order (spaces as "+").
std::string pjSearchURL(std::string_view base, std::string_view keyword, std::string_view place,
                        int64_t page);

// The listings of a result page, in page order. A listing runs from one
// "<li id=\"bi-<number>\" class=\"bi" to the next; listings without a name are skipped. Fills Key
// and URL (base + "/pros/" + number), Source and Country (Monaco's for a postcode beginning with
// "980", else France's), Name, Category, Street, Zip, City (from the postcode or the search's
// place when the address names none), Rating, Reviews and Website. Phone and e-mail come from the
// detail page.
std::vector<Business> parsePagesJaunesList(std::string_view page, std::string_view place,
                                           std::string_view base);

// The hit count a result page announces ("1 234", "1.234"); 0 when it has none or it is too large.
int64_t pagesJaunesTotal(std::string_view page);

// The town a postcode stands for when the address names none: Monaco, Paris, Lyon or Marseille by
// the postcode's start, else the search's place, unless that is empty, "France" (in any case) or
// digits only; then empty text.
std::string cityFromFrenchZip(std::string_view zip, std::string_view place);

// Fills an empty Phone (the base64 mobile-number attribute, else the first number shown next to
// the phone marker) and an empty Email (the first "mailto:") from a detail page.
void applyPagesJaunesDetail(std::string_view page, Business& b);

// A French number as five pairs of digits, "01 23 45 67 89", also from the international form
// with "33". Text that does not hold exactly ten digits that way comes back trimmed and otherwise
// unchanged ("+33 (0)1 23 45 67 89" has twelve).
std::string formatFRPhone(std::string_view text);

class PagesJaunes : public Source, public DetailFetcher {
 public:
  // options.base: the site's address, e.g. "https://www.pagesjaunes.fr". monaco: the Monaco
  // instance, which keeps only listings with a Monaco postcode; the other keeps only the rest.
  PagesJaunes(SiteOptions options, bool monaco) : options_(std::move(options)), monaco_(monaco) {}

  std::string Country() const override { return monaco_ ? "MC" : "FR"; }
  std::string ID() const override { return monaco_ ? "mc_pagesjaunes" : "fr_pagesjaunes"; }
  std::string Lang() const override { return "fr"; }
  std::string Name() const override { return monaco_ ? "PagesJaunes (Monaco)" : "PagesJaunes"; }

  // Pages until a 404, a page without listings, a page of listings all seen before in this
  // search, 20 listings a page covering the announced total, or the maximum. Each listing kept is
  // completed from its detail page before it is handed over; a blocked detail page ends the
  // search with the block, other detail failures are passed over. Errors of the client for a
  // result page come back unchanged. Progress after every listing handed over and (offered,
  // offered) at the end; no log lines.
  Status Search(Context& ctx, Client& client, const Query& query, Emitter& out) override;
  // Sends nothing when the listing has both a phone and an e-mail, or has no URL on the site
  // (siteAddress). Fills the empty ones from the page at its URL, whatever the page's status.
  Status FetchDetail(Context& ctx, Client& client, Business& b) override;

 private:
  const SiteOptions options_;
  const bool monaco_;
};

}  // namespace vnl
