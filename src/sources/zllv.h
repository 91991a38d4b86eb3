// The Latvian directory. Its search results live on a search-result host, one HTML page per
// address, each page naming the next one in a <link rel="next"> element. A search follows that
// chain, cuts every page into listing blocks and reads each block's fields; the address line is
// split into street, town and an "LV-" postcode. There is no detail page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/source.h"
#include "sources/kit.h"

namespace vnl {

// The listings of one result page, in page order. A block without a title link is skipped, and so
// is a listing whose name is empty. Keys are "lv_zl:" and the company slug of the listing address
// as written (the whole address when it has none). URL is that address through siteAddress with
// base, the search-result base address: empty when it leads off the site.
std::vector<Business> parseZL(std::string_view page, std::string_view base);

class ZLLV : public Source {
 public:
  // options.base: the search-result base address ("https://host/meklet/"); a "/" is added when it
  // does not end with one. domain: the directory's domain, shown in the display name.
  ZLLV(SiteOptions options, std::string domain);

  std::string Country() const override { return "LV"; }
  std::string ID() const override { return "lv_zl"; }
  std::string Lang() const override { return "lv"; }
  std::string Name() const override { return "Zeltene Lapas (" + domain_ + ")"; }

  // Follows the next-page chain from zlURL: at most 300 pages, until a 404, a page without next
  // link (or with one that leads off the site), a page without new listings, or the maximum.
  // Errors of the client (a block included) come back unchanged. Progress (offered, 0) after every
  // page read, (offered, offered) at the end, except after a stop.
  Status Search(Context& ctx, Client& client, const Query& query, Emitter& out) override;

  // The first result page: base, the trimmed keyword as one path segment, then "/" and the trimmed
  // place as one path segment, or a final "/" without a place. Case is kept.
  std::string zlURL(std::string_view keyword, std::string_view place) const;

 private:
  std::string base_;
  std::string domain_;
};

}  // namespace vnl
