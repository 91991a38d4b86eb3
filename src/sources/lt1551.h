// The Lithuanian directory 1551. A search answers with HTML pages of listing cards and an arrow
// link to the next page; a search follows the arrow from page to page and reads each card's
// fields, the coordinates from the card's map link. There is no detail page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/source.h"
#include "sources/kit.h"

namespace vnl {

class LT1551 : public Source {
 public:
  // options.base: scheme://host[:port] of the site. domain: the directory's domain, which is the
  // display name.
  LT1551(SiteOptions options, std::string domain);

  std::string Country() const override { return "LT"; }
  std::string ID() const override { return "lt_1551"; }
  std::string Lang() const override { return "lt"; }
  std::string Name() const override { return domain_; }

  // base + "/paieska/?city=<place>&keyword=<keyword>", both trimmed and url-encoded, "city" also
  // when empty; then the arrow link of each page, resolved against the site: at most 300 pages,
  // until a 404, a page without arrow, a page without new listings, or the maximum. Errors of the
  // client (a block included) come back unchanged. Progress (offered, 0) after every page read,
  // (offered, offered) at the end, except after a stop.
  Status Search(Context& ctx, Client& client, const Query& query, Emitter& out) override;

  // The first result page of a search.
  std::string firstURL(std::string_view keyword, std::string_view place) const;

  // The cards of one result page, in page order. A card without a title link is skipped, and so
  // is a card whose name is empty. Keys are "lt_1551:" and the number at the end of the card's
  // path (the whole path when it ends in none); URL is the base followed by the path.
  std::vector<Business> parse1551(std::string_view page) const;

 private:
  std::string base_;  // without a final "/"
  std::string domain_;
};

}  // namespace vnl
