// The Benelux directory family: Pages d'Or / Gouden Gids (Belgium) and Gouden Gids (the
// Netherlands) share one site design. A search is a form-style query that the site redirects to
// its own listing address; further pages are that address + "<page>/". Listings carry most of their
// data in HTML attributes, two of them HTML-escaped JSON. There is no detail page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/source.h"
#include "sources/kit.h"

namespace vnl {

// One directory of the family.
struct PagesDorSite {
  std::string id;       // catalogue id, also the prefix of every listing key
  std::string country;  // ISO code
  std::string lang;
  std::string name;  // display name
  std::string base;  // scheme://host[:port], no trailing slash
  std::string form;  // path of the search form, with leading and trailing "/"
};

// The two sites with the base addresses of the process-wide endpoints, in catalogue order.
std::vector<PagesDorSite> pagesDorSites();

// The hit count a result page announces ("1.234 résultats", "57 bedrijven"); 0 when it has none.
int64_t pagesDorTotal(std::string_view page);

class PagesDor : public Source {
 public:
  explicit PagesDor(PagesDorSite site) : site_(std::move(site)) {}

  std::string Country() const override { return site_.country; }
  std::string ID() const override { return site_.id; }
  std::string Lang() const override { return site_.lang; }
  std::string Name() const override { return site_.name; }

  // Errors of the client (a block included) come back unchanged; a first answer 404 is a search
  // without results, a later 404 ends the paging. The maximum is looked at when a further new
  // listing turns up, and then ends the search at once, without a last progress report.
  Status Search(Context& ctx, Client& client, const Query& query, Emitter& out) override;

  // The listings of a result page, in page order; listings without a name are skipped.
  std::vector<Business> parse(std::string_view page) const;

 private:
  const PagesDorSite site_;
};

}  // namespace vnl
