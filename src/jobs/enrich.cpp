// The e-mail look-up that follows a successful search: the directory's detail page first, then
// the company's own web site.
#include "jobs/email_finder.h"
#include "jobs/manager.h"

namespace vnl {

void Manager::enrich(const Context& ctx, Client& client, Source& src, const std::vector<size_t>& added,
                     const JobRequest& request) {
  if (added.empty()) return;
  log("enrich_start", {{"n", static_cast<int64_t>(added.size())}});
  auto* details = dynamic_cast<DetailFetcher*>(&src);
  bool detailLookup = request.detailEmail;
  const bool siteLookup = request.websiteEmail;
  for (size_t pos : added) {
    if (ctx.done()) return;
    Business b = resultAt(pos);
    if (!b.email.empty()) continue;
    if (detailLookup && details != nullptr) {
      Context detailCtx = ctx;  // FetchDetail takes a mutable context, like Search
      Status err = details->FetchDetail(detailCtx, client, b);
      if (err && err->isBlocked()) {
        log("blocked_detail", {{"src", src.Name()}});
        detailLookup = false;
      }
    }
    if (b.email.empty() && siteLookup && !b.website.empty())
      b.email = findEmailOnWebsite(ctx, client, b.website);
    replaceResult(pos, b);
  }
}

}  // namespace vnl
