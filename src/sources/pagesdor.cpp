#include "sources/pagesdor.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "core/ascii.h"
#include "core/endpoints.h"
#include "core/json_limits.h"
#include "core/text.h"
#include "fetch/client.h"
#include "fetch/url.h"

namespace vnl {
namespace {

using ordered_json = nlohmann::ordered_json;

constexpr int kLastPage = 300;

// name='value' or name="value".
Pattern attrPattern(std::string_view name) {
  return Pattern(std::string(name) + R"re(=(?:"([^"]*)"|'([^']*)'))re", name);
}

struct Patterns {
  const Pattern listing{R"re(<li id="(L\d+)"[^>]*class="[^"]*result-item)re", R"(<li id=")"};
  const Pattern lat = attrPattern("data-js-map-lat");
  const Pattern lng = attrPattern("data-js-map-lng");
  const Pattern mapTitle = attrPattern("data-js-map-title");
  const Pattern smallResult = attrPattern("data-small-result");
  const Pattern listingData = attrPattern("data-listing");
  const Pattern street{R"re(data-yext="street">([^<]*)<)re", R"(data-yext="street">)"};
  const Pattern zipCity{R"re(data-yext="postal-code">([^<]*)</span>\s*<span>([^<]*)<)re",
                        R"(data-yext="postal-code">)"};
  const Pattern website{R"re(<a href="(https?://[^"]+)"[^>]*data-ta="LinkClick")re", R"(<a href=")"};
  const Pattern email{R"re(href="mailto:([^"?]+))re", R"(href="mailto:)"};
  const Pattern total{"(\\d[\\d.\\s]*)\\s*(?:r\xc3\xa9sultats|resultaten|results|bedrijven)"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// The attribute's value: the double-quoted one when not empty, else the single-quoted one.
std::string attr(const Pattern& p, std::string_view text) {
  auto m = p.first(text);
  if (!m) return {};
  return std::string((*m)[1].empty() ? (*m)[2] : (*m)[1]);
}

// Nesting an attribute's JSON may have; a real one is an object of texts and numbers.
constexpr int kMaxAttributeDepth = 100;
// What an attribute's tree may take: a real one holds a few members; the page around it is
// already held twice (the attribute's text, decoded).
constexpr size_t kAttributeBudget = size_t{1} << 20;

// The members of an attribute's JSON object, names compared without regard to case. What does not
// decode stays as it was: text that is not JSON gives nothing, a member of another type is passed
// over and the others are still read.
void readAttributeJSON(std::string_view text,
                       const std::function<void(const std::string&, const ordered_json&)>& fn) {
  auto v = parseJSONWithin<ordered_json>(text, kMaxAttributeDepth, kAttributeBudget);
  if (!v || !v->is_object()) return;
  for (const auto& [name, value] : v->items()) fn(name, value);
}

// A decimal number; 0 when the text is none, or not finite.
double toNumber(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return 0;
  return v;
}

}  // namespace

int64_t pagesDorTotal(std::string_view page) {
  std::string digits;
  for (char c : patterns().total.find1(page)) {
    if (isAsciiDigit(c)) digits += c;
  }
  return decimalOrZero(digits);
}

std::vector<PagesDorSite> pagesDorSites() {
  const Endpoints& e = endpoints();
  return {
      {"be_pagesdor", "BE", "fr", "Pages d'Or / Gouden Gids", e.bePagesdor, "/bedrijven/"},
      {"nl_goudengids", "NL", "nl", "Gouden Gids", e.nlGoudengids, "/nl/bedrijven/"},
  };
}

std::vector<Business> PagesDor::parse(std::string_view page) const {
  const Patterns& p = patterns();
  struct Start {
    size_t at;
    std::string code;
  };
  std::vector<Start> starts;
  p.listing.forEach(page, [&](const Pattern::Groups& g) {
    starts.push_back({static_cast<size_t>(g[0].data() - page.data()), std::string(g[1])});
    return starts.size() <= kMaxListingsPerPage;
  });

  std::vector<Business> out;
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t end = i + 1 < starts.size() ? starts[i + 1].at : page.size();
    const std::string_view text = page.substr(starts[i].at, end - starts[i].at);

    std::string title, href, phone;
    readAttributeJSON(htmlUnescape(attr(p.smallResult, text)),
                      [&](const std::string& name, const ordered_json& v) {
                        if (!v.is_string()) return;
                        if (equalFoldASCII(name, "title")) title = v.get<std::string>();
                        if (equalFoldASCII(name, "href")) href = v.get<std::string>();
                        if (equalFoldASCII(name, "phone")) phone = v.get<std::string>();
                      });
    double rating = 0;
    int64_t reviews = 0;
    readAttributeJSON(
        htmlUnescape(attr(p.listingData, text)), [&](const std::string& name, const ordered_json& v) {
          if (equalFoldASCII(name, "ratingAvg") && v.is_number()) rating = v.get<double>();
          if (equalFoldASCII(name, "ratingCount") && v.is_number_integer() &&
              (!v.is_number_unsigned() || v.get<uint64_t>() <= uint64_t{INT64_MAX})) {
            reviews = v.is_number_unsigned() ? static_cast<int64_t>(v.get<uint64_t>()) : v.get<int64_t>();
          }
        });

    std::string name = clean(title);
    if (name.empty()) name = clean(attr(p.mapTitle, text));
    if (name.empty()) continue;

    Business b;
    b.key = site_.id + ":" + starts[i].code;
    b.source = site_.id;
    b.country = site_.country;
    b.name = std::move(name);
    b.phone = phone;
    b.rating = rating;
    b.reviews = reviews;
    b.street = clean(p.street.find1(text));
    // The site writes the listing's path to be appended to its own address; whatever that
    // makes of a hostile "href" (".evil.example/x", "@evil.example/x") must stay on the site.
    if (!href.empty()) b.url = siteAddress(site_.base, site_.base + href);
    if (auto m = p.zipCity.first(text)) {
      b.zip = clean((*m)[1]);
      b.city = clean((*m)[2]);
    }
    b.lat = toNumber(attr(p.lat, text));
    b.lon = toNumber(attr(p.lng, text));
    if (std::string site = p.website.find1(text); !site.empty()) b.website = cleanTracking(site);
    b.email = htmlUnescape(p.email.find1(text));
    out.push_back(std::move(b));
  }
  return out;
}

Status PagesDor::Search(Context& ctx, Client& client, const Query& query, Emitter& out) {
  const Values fields = {{"what", {query.keyword}}, {"where", {std::string(trimSpace(query.location))}}};
  FetchResult first = client.Get(ctx, site_.base + site_.form + "?" + encodeForm(fields));
  if (!first.ok()) return first.error;
  if (first.response->status == 404) {
    out.Progress(0, 0);
    return {};
  }
  // Later pages hang off the address the search was redirected to; one that left the site has
  // no later pages.
  std::string listing = siteAddress(site_.base, first.response->url);
  while (!listing.empty() && listing.back() == '/') listing.pop_back();
  if (!listing.empty()) listing += '/';
  const int64_t total = pagesDorTotal(first.response->body);

  Handover handover(query, out);
  std::unordered_set<std::string> seen;
  for (int page = 1; page <= kLastPage && (page == 1 || !listing.empty()); ++page) {
    FetchResult r = page == 1 ? std::move(first) : client.Get(ctx, listing + std::to_string(page) + "/");
    if (!r.ok()) return r.error;
    if (page > 1 && r.response->status == 404) break;
    std::vector<Business> listings = parse(r.response->body);
    if (listings.size() > kMaxListingsPerPage) return pageOverflow(site_.id);
    int fresh = 0;
    for (Business& b : listings) {
      if (!seen.insert(b.key).second) continue;
      if (handover.full()) return {};
      if (!handover.offer(b)) return {};
      ++fresh;
    }
    handover.progress(total);
    if (fresh == 0 || (total > 0 && handover.count() >= total)) break;
  }
  handover.progress(handover.count());
  return {};
}

}  // namespace vnl
