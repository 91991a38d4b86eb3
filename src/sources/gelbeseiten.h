// The German business directory. A search reads the first result page, then pulls further
// listings through the site's load-more call (a form POST answering JSON with an HTML fragment)
// until the announced total, the search's maximum or an empty block is reached. FetchDetail adds
// the e-mail address, and the web address when missing, from a listing's detail page.
#pragma once

#include "core/source.h"
#include "sources/kit.h"

namespace vnl {

class GelbeSeiten : public Source, public DetailFetcher {
 public:
  // options.base: the site's address, e.g. "https://www.gelbeseiten.de".
  explicit GelbeSeiten(SiteOptions options) : options_(std::move(options)) {}

  std::string Country() const override { return "DE"; }
  std::string ID() const override { return "de_gelbeseiten"; }
  std::string Lang() const override { return "de"; }
  std::string Name() const override { return "Gelbe Seiten"; }
  // Errors of the client (a block included) come back unchanged; listings handed over before
  // stay offered. A first page answered 404 is a search without results. Writes no log lines.
  Status Search(Context& ctx, Client& client, const Query& query, Emitter& out) override;
  // Does nothing when the listing has an e-mail address, no URL or a URL off the site. Fills Email
  // from the detail page, and Website when it is empty; the page's status is not looked at.
  Status FetchDetail(Context& ctx, Client& client, Business& b) override;

 private:
  const SiteOptions options_;
};

}  // namespace vnl
