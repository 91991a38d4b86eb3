#include "sources/gelbeseiten.h"

#include "core/text.h"
#include "dict/fold.h"
#include "fetch/client.h"
#include "fetch/url.h"
#include "sources/gelbeseiten_parse.h"

namespace vnl {
namespace {

// The place of a search that names none: the whole country.
constexpr std::string_view kNationwide = "bundesweit";

// Listings the load-more call is asked for at a time.
constexpr std::string_view kBlockSize = "10";

}  // namespace

Status GelbeSeiten::Search(Context& ctx, Client& client, const Query& query, Emitter& out) {
  const std::string& base = options_.base;
  std::string place(trimSpace(query.location));
  if (place.empty()) place = kNationwide;
  const std::string firstPage =
      base + "/suche/" + pathEscape(lowerCase(query.keyword)) + "/" + pathEscape(lowerCase(place));

  FetchResult page = client.Get(ctx, firstPage);
  if (!page.ok()) return page.error;
  if (page.response->status == 404) {
    out.Progress(0, 0);
    return {};
  }
  int64_t total = gelbeSeitenTotal(page.response->body);
  std::vector<Business> listings = parseGelbeSeitenList(page.response->body, base);
  if (listings.size() > kMaxListingsPerPage) return pageOverflow("gelbeseiten");

  // Past the maximum a listing is passed over; the paging condition below then ends the search.
  Handover handover(query, out);
  for (Business& b : listings) {
    if (!handover.offer(b)) return {};
  }
  if (total == 0) total = static_cast<int64_t>(listings.size());
  handover.progress(total);

  const Headers headers = {{"X-Requested-With", "XMLHttpRequest"}, {"Referer", firstPage}};
  int64_t position = static_cast<int64_t>(listings.size()) + 1;
  while (position <= total && !listings.empty() && !handover.full()) {
    const Form form = {
        {"WAS", {query.keyword}},
        {"WO", {place}},
        {"anzahl", {std::string(kBlockSize)}},
        {"position", {std::to_string(position)}},
        {"sortierung", {"relevanz"}},
        {"umkreis", {"-1"}},
        {"verwandt", {"false"}},
    };
    FetchResult reply = client.Do(ctx, "POST", base + "/ajaxsuche", &form, &headers);
    if (!reply.ok()) return reply.error;
    Result<std::string> html = gelbeSeitenLoadMoreHTML(reply.response->body);
    if (!html) return html.error();
    std::vector<Business> block = parseGelbeSeitenList(*html, base);
    if (block.size() > kMaxListingsPerPage) return pageOverflow("gelbeseiten");
    if (block.empty()) break;
    for (Business& b : block) {
      if (!handover.offer(b)) return {};
    }
    handover.progress(total);
    position += static_cast<int64_t>(block.size());
  }
  return {};
}

Status GelbeSeiten::FetchDetail(Context& ctx, Client& client, Business& b) {
  if (!b.email.empty()) return {};
  // A listing read back from a results file is checked again before its address is asked for.
  const std::string address = siteAddress(options_.base, b.url);
  if (address.empty()) return {};
  FetchResult page = client.Get(ctx, address);
  if (!page.ok()) return page.error;
  GelbeSeitenDetail detail = parseGelbeSeitenDetail(page.response->body);
  if (!detail.email.empty()) b.email = std::move(detail.email);
  if (b.website.empty()) b.website = std::move(detail.website);
  return {};
}

}  // namespace vnl
