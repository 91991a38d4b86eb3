#include "sources/vrisko.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "core/text.h"
#include "dict/fold.h"
#include "fetch/client.h"
#include "fetch/url.h"
#include "sources/jsonld.h"

namespace vnl {
namespace {

using json = nlohmann::json;

constexpr const char* kID = "gr_vrisko";
// A full result page holds 20 listings; a shorter one is the last. The site is asked for 300
// pages at most.
constexpr size_t kPageSize = 20;
constexpr int kPages = 300;

// One business item of the site's item lists.
struct Item {
  json type;  // "@type": a text or a list
  std::string id;
  std::string name;
  std::string url;
  json telephone;  // a text or a list of texts
  std::string email;
  json sameAs;  // a text or a list
  LdPostal address;
  double latitude = 0;  // "location": {"geo": {"latitude", "longitude"}}
  double longitude = 0;
  double ratingValue = 0;  // "aggregateRating": {"ratingValue", "reviewCount"}
  int64_t reviewCount = 0;
};

// A member kept as it is: null when absent.
json anyMember(const json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? json() : *it;
}

Result<Item> readItem(const json& v) {
  Item item;
  if (v.is_null()) return item;
  if (!v.is_object()) return Error::failed("json-ld: an item is not an object");
  item.type = anyMember(v, "@type");
  item.telephone = anyMember(v, "telephone");
  item.sameAs = anyMember(v, "sameAs");
  for (auto [member, out] : {std::pair{"@id", &item.id}, std::pair{"name", &item.name},
                             std::pair{"url", &item.url}, std::pair{"email", &item.email}}) {
    if (Status s = readText(v, member, *out)) return *s;
  }
  auto address = ldPostal(anyMember(v, "address"));
  if (!address) return address.error();
  item.address = std::move(address).value();

  auto location = readObject(v, "location");
  if (!location) return location.error();
  if (*location != nullptr) {
    auto geo = readObject(**location, "geo");
    if (!geo) return geo.error();
    if (*geo != nullptr) {
      if (Status s = readNumberOrText(**geo, "latitude", item.latitude)) return *s;
      if (Status s = readNumberOrText(**geo, "longitude", item.longitude)) return *s;
    }
  }
  auto rating = readObject(v, "aggregateRating");
  if (!rating) return rating.error();
  if (*rating != nullptr) {
    if (Status s = readNumberOrText(**rating, "ratingValue", item.ratingValue)) return *s;
    if (Status s = readIntegerOrText(**rating, "reviewCount", item.reviewCount)) return *s;
  }
  return item;
}

Business toBusiness(const Item& item, std::string name, std::string_view base) {
  Business b;
  const size_t slash = item.id.rfind('/');
  b.key = std::string(kID) + ":" + (slash == std::string::npos ? item.id : item.id.substr(slash + 1));
  b.source = kID;
  b.country = "GR";
  b.name = std::move(name);
  b.category = schemaTypeLabel(item.type);
  b.street = clean(item.address.street);
  b.zip = clean(item.address.zip);
  b.city = clean(item.address.city);
  if (size_t dash = b.city.find(" - "); dash != std::string::npos) {
    b.district = b.city.substr(dash + 3);
    b.city.resize(dash);
  }
  b.region = clean(item.address.region);
  if (std::vector<std::string> phones = strOrList(item.telephone); !phones.empty())
    b.phone = clean(phones[0]);
  b.email = std::string(trimSpace(item.email));
  b.website = firstSameAs(item.sameAs);
  b.url = siteAddress(base, item.url);
  b.lat = item.latitude;
  b.lon = item.longitude;
  b.rating = item.ratingValue;
  b.reviews = item.reviewCount;
  return b;
}

}  // namespace

std::string vriskoURL(std::string_view base, std::string_view keyword, std::string_view place, int page) {
  std::string address = std::string(base) + "/search/" + pathEscape(lowerCase(trimSpace(keyword))) + "/";
  if (std::string_view p = trimSpace(place); !p.empty()) address += pathEscape(lowerCase(p)) + "/";
  if (page >= 1) address += "?page=" + std::to_string(page);
  return address;
}

std::vector<Business> parseVrisko(std::string_view page, std::string_view base) {
  std::vector<Business> out;
  forEachLdScript(page, [&](std::string_view script) {
    auto graph = ldGraph(script);
    if (!graph) return;
    for (const json& element : *graph) {
      auto items = ldItems<Item>(element, readItem);
      if (!items) continue;
      // Room for the whole list at once: a growing vector of listings would hold its old and its
      // new room together.
      out.reserve(out.size() + std::min(items->size(), kMaxListingsPerPage + 1));
      for (const Item& item : *items) {
        if (out.size() > kMaxListingsPerPage) return;
        std::string name = clean(htmlUnescape(item.name));
        if (name.empty()) continue;
        out.push_back(toBusiness(item, std::move(name), base));
      }
    }
  });
  return out;
}

Status Vrisko::Search(Context& ctx, Client& client, const Query& query, Emitter& out) {
  Handover handover(query, out);
  std::unordered_set<std::string> seen;
  for (int page = 0; page < kPages; ++page) {
    FetchResult r = client.Get(ctx, vriskoURL(options_.base, query.keyword, query.location, page));
    if (!r.ok()) return r.error;
    if (r.response->status == 404) break;
    std::vector<Business> listings = parseVrisko(r.response->body, options_.base);
    if (listings.size() > kMaxListingsPerPage) return pageOverflow("vrisko");
    int fresh = 0;
    for (Business& b : listings) {
      if (!seen.insert(b.key).second) continue;
      ++fresh;
      if (handover.full()) break;
      if (b.category.empty()) b.category = query.keyword;
      if (!handover.offer(b)) return {};
    }
    handover.progress(0);
    if (fresh == 0 || listings.size() < kPageSize || handover.full()) break;
  }
  handover.progress(handover.count());
  return {};
}

}  // namespace vnl
