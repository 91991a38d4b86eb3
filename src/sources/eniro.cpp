#include "sources/eniro.h"

#include <algorithm>
#include <unordered_set>

#include "core/endpoints.h"
#include "core/text.h"
#include "dict/fold.h"
#include "fetch/client.h"
#include "fetch/url.h"
#include "sources/jsonld.h"

namespace vnl {
namespace {

using json = nlohmann::json;

// Results a full page holds, and the last page the site is asked for.
constexpr int kPageSize = 25;
constexpr int kLastPage = 400;

const Pattern& hitsPattern() {
  // The hit count in the page's embedded data, with or without backslash-escaped quotes.
  static const Pattern p(R"re(hits\\?":\{\\?"companies\\?":(\d+))re", "hits");
  return p;
}

const Pattern& listingNumberPattern() {
  static const Pattern p("/(\\d+)/(?:bedrift|firma|f\xc3\xb6retag)");
  return p;
}

// The words of text split at white space, none empty.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t n = spaceAt(text, i);
    if (n > 0) {
      i += n;
      continue;
    }
    size_t start = i;
    while (i < text.size() && spaceAt(text, i) == 0) ++i;
    out.push_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

int64_t eniroHits(std::string_view page) { return decimalOrZero(hitsPattern().find1(page)); }

std::vector<EniroSite> eniroSites() {
  const Endpoints& e = endpoints();
  return {
      {"no_gulesider", "NO", "nb", "Gule Sider", e.noGulesider, "bedrifter"},
      {"se_eniro", "SE", "sv", "Eniro", e.seEniro, "f\xc3\xb6retag"},
      {"dk_krak", "DK", "da", "Krak", e.dkKrak, "firmaer"},
  };
}

std::string Eniro::searchURL(std::string_view keyword, std::string_view place, int page) const {
  const std::string lowered = lowerCase(std::string(keyword) + " " + std::string(place));
  std::string joined;
  for (std::string_view w : words(lowered)) {
    if (!joined.empty()) joined += '+';
    joined += pathEscape(w);
  }
  std::string address = site_.base + "/" + joined + "/" + pathEscape(site_.listSeg);
  if (page >= 2) address += "/" + std::to_string(page);
  return address;
}

std::vector<Business> Eniro::parse(std::string_view page) const {
  std::vector<Business> out;
  forEachLdScript(page, [&](std::string_view script) {
    auto graph = ldGraph(script);
    if (!graph) return;
    for (const json& element : *graph) {
      auto items = ldItems<LdBusiness>(element, ldBusiness);
      if (!items) continue;
      // Room for the whole list at once: a growing vector of listings would hold its old and its
      // new room together.
      out.reserve(out.size() + std::min(items->size(), kMaxListingsPerPage + 1));
      for (const LdBusiness& item : *items) {
        if (out.size() > kMaxListingsPerPage) return;
        std::string name = clean(item.name);
        if (name.empty()) continue;
        Business b;
        std::string number = listingNumberPattern().find1(item.url);
        b.key = site_.id + ":" + (number.empty() ? item.url : number);
        b.source = site_.id;
        b.country = site_.country;
        b.name = std::move(name);
        b.category = schemaTypeLabel(item.type);
        b.street = clean(item.address.street);
        b.zip = item.address.zip;
        b.city = clean(item.address.city);
        b.region = clean(item.address.region);
        b.phone = clean(item.telephone);
        b.email = item.email;
        b.website = firstSameAs(item.sameAs);
        b.rating = item.ratingValue;
        b.reviews = item.ratingCount;
        b.lat = item.latitude;
        b.lon = item.longitude;
        b.url = siteAddress(site_.base, item.url);
        out.push_back(std::move(b));
      }
    }
  });
  return out;
}

Status Eniro::Search(Context& ctx, Client& client, const Query& query, Emitter& out) {
  Handover handover(query, out);
  std::unordered_set<std::string> seen;
  int64_t total = 0;
  for (int page = 1; page <= kLastPage && !handover.full(); ++page) {
    FetchResult r = client.Get(ctx, searchURL(query.keyword, query.location, page));
    if (!r.ok()) return r.error;
    if (r.response->status == 404) break;
    if (page == 1) total = eniroHits(r.response->body);
    std::vector<Business> listings = parse(r.response->body);
    if (listings.size() > kMaxListingsPerPage) return pageOverflow(site_.id);
    int fresh = 0;
    for (Business& b : listings) {
      if (!seen.insert(b.key).second) continue;
      ++fresh;
      if (handover.full()) break;
      if (!handover.offer(b)) return {};
    }
    handover.progress(total);
    if (fresh == 0 || listings.size() < static_cast<size_t>(kPageSize) ||
        (total > 0 && int64_t{page} * kPageSize >= total)) {
      break;
    }
  }
  handover.progress(handover.count());
  return {};
}

Status Eniro::FetchDetail(Context& ctx, Client& client, Business& b) {
  if (!b.website.empty() && !b.email.empty()) return {};
  // A listing read back from a results file is checked again before its address is asked for.
  const std::string address = siteAddress(site_.base, b.url);
  if (address.empty()) return {};
  FetchResult r = client.Get(ctx, address);
  if (!r.ok()) return r.error;
  forEachLdScript(r.response->body, [&](std::string_view script) {
    auto graph = ldGraph(script);
    if (!graph) return;
    for (const json& element : *graph) {
      auto record = ldBusiness(element);
      if (!record || !record->id.ends_with("#business")) continue;
      if (b.website.empty()) b.website = firstSameAs(record->sameAs);
      if (b.email.empty()) b.email = record->email;
      if (b.phone.empty()) b.phone = record->telephone;
    }
  });
  return {};
}

}  // namespace vnl
