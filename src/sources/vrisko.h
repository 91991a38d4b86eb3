// The Greek directory Vrisko. Its result pages carry the listings as JSON-LD: "ItemList"s of
// business items in the "@graph" of script elements; no visible markup is read and there is no
// detail page. A search pages through "/search/<keyword>/<place>/" and "?page=1", "?page=2", ...
// until a page of fewer than 20 listings, a page without new listings, the maximum, a 404 or the
// 300th page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/source.h"
#include "sources/kit.h"

namespace vnl {

// base + "/search/" + the keyword (trimmed, lower-cased by Unicode rules, escaped as a path
// segment) + "/", then the place the same way + "/" when it is not empty after trimming, then
// "?page=" + page for page 1 and above (page 0 adds nothing).
// "Οδοντίατρος", "Αθήνα", 2 -> base + "/search/%CE%BF...%82/%CE%B1...%B1/?page=2".
std::string vriskoURL(std::string_view base, std::string_view keyword, std::string_view place, int page);

// The listings of every JSON-LD item list on a result page, in page order, with Source "gr_vrisko"
// and Country "GR". Numbers (coordinates, rating, review count) may be JSON numbers or texts
// holding one; any other shape (a text that is not a number, the empty text included) drops the
// whole list the item belongs to. Items without a name are skipped. "addressLocality" written as
// "town - district" is split into City and District. URL is the item's "url" through siteAddress
// with base: empty when it leads off the site.
std::vector<Business> parseVrisko(std::string_view page, std::string_view base);

class Vrisko : public Source {
 public:
  explicit Vrisko(SiteOptions options) : options_(std::move(options)) {}

  std::string Country() const override { return "GR"; }
  std::string ID() const override { return "gr_vrisko"; }
  std::string Lang() const override { return "el"; }
  std::string Name() const override { return "Vrisko"; }

  // Errors of the client (a block included) come back unchanged; a 404 ends the paging. A listing
  // without a category gets the keyword as its category. Progress (offered, 0) after every page
  // and (offered, offered) at the end; a stop ends the search at once. Writes no log lines.
  Status Search(Context& ctx, Client& client, const Query& query, Emitter& out) override;

 private:
  const SiteOptions options_;
};

}  // namespace vnl
