#include "sources/editus.h"

#include <unordered_set>

#include "core/text.h"
#include "fetch/client.h"
#include "fetch/text.h"
#include "fetch/url.h"

namespace vnl {
namespace {

constexpr std::string_view kId = "lu_editus";
constexpr std::string_view kCountry = "LU";

// The site never has more pages than this for one search; a site that keeps answering with new
// listings past it is not followed further.
constexpr int kLastPage = 200;

constexpr std::string_view kListingStart = R"(<li class="search-list-item company")";
constexpr std::string_view kTopFrames = R"(id="top-frames")";
constexpr std::string_view kSectionEnd = "</section>";

// The listing patterns run over one listing block at a time, the detail patterns over the whole
// detail page, each once. The second text is the lead every match starts with. Only the total
// names a non-ASCII character (and the no-break space), so only it is matched as UTF-8.
struct Patterns {
  const Pattern total{R"re(\|\s*([\d\s.\x{a0}]+)\s*r)re"
                      "\xc3\xa9"
                      "sultats",
                      "|"};
  const Pattern id{R"re(data-idCompany="(\d+)")re", R"(data-idCompany=")"};
  const Pattern name{R"re((?s)<h2 class="name"[^>]*>\s*<a href="([^"]+)"[^>]*>(.*?)</a>)re",
                     R"(<h2 class="name")"};
  const Pattern street{R"re((?s)<span class="street">(.*?)</span>)re", R"(<span class="street">)"};
  const Pattern zip{R"re((?s)<span class="zip-code">(.*?)</span>)re", R"(<span class="zip-code">)"};
  const Pattern town{R"re((?s)<span class="locality">(.*?)</span>)re", R"(<span class="locality">)"};
  // A district or commune in brackets after the town's name.
  const Pattern townBracket{R"re(\s*\([^)]*\)\s*$)re"};
  const Pattern lat{R"re(data-latitude="([\d.\-]+)")re", R"(data-latitude=")"};
  const Pattern lon{R"re(data-longitude="([\d.\-]+)")re", R"(data-longitude=")"};
  const Pattern rating{R"re((?s)class="stars">\s*<strong>([\d,.]+)</strong>)re", R"(class="stars">)"};
  const Pattern reviews{R"re((?s)class="comments">\s*<strong>(\d+)</strong>)re", R"(class="comments">)"};
  // A link whose class names the web site, or one marked as such by its data-key; exactly one of
  // the two groups takes part in a match.
  const Pattern website{R"re(<a class="[^"]*website[^"]*"[^>]*href="(https?://[^"]+)"|)re"
                        R"re(<a[^>]*href="(https?://[^"]+)"[^>]*data-key="[^"]*(?:siteconnect|website))re",
                        "<a"};
  const Pattern phone{R"re(data-tel="([^"]+)")re", R"(data-tel=")"};
  const Pattern email{R"re(href="mailto:([^"?]+))re", R"(href="mailto:)"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Markup to visible text: tags out, references decoded, white space collapsed.
std::string textOf(std::string_view html) { return clean(stripTags(html)); }

// The web-site link of a block or a detail page, or empty text.
std::string websiteIn(std::string_view text) {
  auto m = patterns().website.first(text);
  if (!m) return {};
  return std::string((*m)[1]) + std::string((*m)[2]);
}

// The page without its sponsored strip: from id="top-frames" up to, not including, the first
// "</section>" after it. A strip without its end is left in place. storage holds the shortened
// copy when one is needed.
std::string_view withoutTopFrames(std::string_view page, std::string& storage) {
  const size_t from = page.find(kTopFrames);
  if (from == std::string_view::npos) return page;
  const size_t to = page.find(kSectionEnd, from);
  if (to == std::string_view::npos) return page;
  storage.reserve(page.size() - (to - from));
  storage.append(page.substr(0, from));
  storage.append(page.substr(to));
  return storage;
}

// One listing from its block; false when it has no company id or no linked name.
bool readListing(std::string_view block, std::string_view base, Business& b) {
  const Patterns& p = patterns();
  const std::string id = p.id.find1(block);
  if (id.empty()) return false;
  auto name = p.name.first(block);
  if (!name) return false;

  b.key = std::string(kId) + ":" + id;
  b.source = std::string(kId);
  b.country = std::string(kCountry);
  b.name = textOf((*name)[2]);
  b.url = siteAddress(base, (*name)[1]);
  b.street = textOf(p.street.find1(block));
  b.zip = textOf(p.zip.find1(block));
  b.city = p.townBracket.replaceAll(textOf(p.town.find1(block)), "");
  // Neither coordinate pattern admits a comma, so these read plain decimal numbers.
  b.lat = decimalCommaOrZero(p.lat.find1(block));
  b.lon = decimalCommaOrZero(p.lon.find1(block));
  b.rating = decimalCommaOrZero(p.rating.find1(block));
  b.reviews = decimalOrZero(p.reviews.find1(block));
  b.website = websiteIn(block);
  return true;
}

}  // namespace

std::string editusSearchURL(std::string_view base, std::string_view keyword, std::string_view place,
                            int page) {
  std::string address = std::string(base) + "/fr/recherche?" +
                        encodeFieldsInOrder({{"q", std::string(keyword)}, {"w", std::string(place)}});
  if (page >= 2) address += "&p=" + std::to_string(page);
  return address;
}

int64_t editusTotal(std::string_view page) {
  return decimalOrZero(asciiDigits(patterns().total.find1(page)));
}

std::vector<Business> parseEditus(std::string_view page, std::string_view base) {
  std::string storage;
  const std::string_view text = withoutTopFrames(page, storage);
  std::vector<Business> out;
  for (std::string_view block : listingBlocks(text, kListingStart, {})) {
    Business b;
    if (readListing(block, base, b)) out.push_back(std::move(b));
  }
  return out;
}

void applyEditusDetail(std::string_view page, Business& b) {
  const Patterns& p = patterns();
  if (b.phone.empty()) b.phone = htmlUnescape(p.phone.find1(page));
  if (b.email.empty()) b.email = htmlUnescape(p.email.find1(page));
  if (b.website.empty()) b.website = websiteIn(page);
}

Status Editus::Search(Context& ctx, Client& client, const Query& query, Emitter& out) {
  std::string place(trimSpace(query.location));
  if (place.empty()) place = "Luxembourg";

  Handover handover(query, out);
  int64_t total = 0;
  std::unordered_set<std::string> seen;  // keys of every listing this search has met
  for (int page = 1; page <= kLastPage; ++page) {
    FetchResult r = client.Get(ctx, editusSearchURL(options_.base, query.keyword, place, page));
    if (!r.ok()) return r.error;
    if (r.response->status == 404) break;
    if (page == 1) total = editusTotal(r.response->body);

    std::vector<Business> listings = parseEditus(r.response->body, options_.base);
    if (listings.size() > kMaxListingsPerPage) return pageOverflow("editus");
    int fresh = 0;
    for (Business& b : listings) {
      if (!seen.insert(b.key).second) continue;
      if (handover.full()) return {};
      if (Status err = FetchDetail(ctx, client, b); err && err->isBlocked()) return err;
      if (!handover.offer(b)) return {};
      ++fresh;
      handover.progress(total);
    }
    if (fresh == 0 || (total > 0 && handover.count() >= total)) break;
  }
  handover.progress(handover.count());
  return {};
}

Status Editus::FetchDetail(Context& ctx, Client& client, Business& b) {
  if (!b.phone.empty() && !b.email.empty()) return {};
  // A listing read back from a results file is checked again before its address is asked for.
  const std::string address = siteAddress(options_.base, b.url);
  if (address.empty()) return {};
  FetchResult r = client.Get(ctx, address);
  if (!r.ok()) return r.error;
  applyEditusDetail(r.response->body, b);
  return {};
}

}  // namespace vnl
