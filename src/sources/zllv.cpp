#include "sources/zllv.h"

#include <unordered_set>

#include "core/ascii.h"
#include "core/text.h"
#include "fetch/client.h"
#include "fetch/text.h"
#include "fetch/url.h"

namespace vnl {
namespace {

constexpr int kMaxPages = 300;

struct Patterns {
  // The class is followed by a space or the closing quote, so inner elements such as
  // "list__item__body" do not start a listing.
  const Pattern block{R"re(<div class="list__item[ "])re", R"(<div class="list__item)"};
  const Pattern title{R"re((?s)<h2 class="list__title[^"]*">\s*<a href="([^"]+)"[^>]*>(.*?)</a>)re",
                      R"(<h2 class="list__title)"};
  const Pattern slug{R"re(/company/([^/"]+)/?)re", "/company/"};
  const Pattern address{R"re((?s)<div class="list__address">(.*?)</div>)re",
                        R"(<div class="list__address">)"};
  const Pattern phone{
      R"re(href="tel:([^"]+)"[^>]*>\s*<i class="fas fa-phone-square"></i>\s*<span[^>]*>([^<]+)</span>)re",
      R"(href="tel:)"};
  const Pattern website{R"re(href="([^"]+)" class="media-list__link"[^>]*>\s*<i class="fas fa-globe">)re",
                        R"(href=")"};
  const Pattern coordinates{R"re(destination=(-?[\d.]+),(-?[\d.]+))re", "destination="};
  const Pattern category{R"re((?s)<li class="hashtags__item[^"]*">(.*?)</li>)re",
                         R"(<li class="hashtags__item)"};
  const Pattern leadingNumber{R"re(^\d+\s+)re"};
  const Pattern next{R"re(<link rel="next" href="([^"]+)")re", R"(<link rel="next" href=")"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Whether text begins with "LV-", letters in either case.
bool startsWithPostcodeMark(std::string_view text) { return equalFoldASCII(text.substr(0, 3), "LV-"); }

// Where " LV-" (letters in either case) first occurs in text, or npos. Comparing ASCII letters
// without case finds what a search in the upper-cased text finds: no other character upper-cases
// to "L" or "V", and the positions stay those of the text itself.
size_t findSpacedPostcodeMark(std::string_view text) {
  for (size_t i = 0; i + 4 <= text.size(); ++i) {
    if (text[i] == ' ' && equalFoldASCII(text.substr(i + 1, 3), "LV-")) return i;
  }
  return std::string_view::npos;
}

// Splits an address line ("Brīvības iela 1, Rīga, LV-1010" or "Brīvības iela 1, Rīga LV-1010")
// into street, town and postcode.
void splitAddress(std::string_view line, Business& b) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t comma = line.find(',', from);
    parts.emplace_back(trimSpace(line.substr(from, comma == std::string_view::npos ? comma : comma - from)));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  std::string& last = parts.back();
  if (parts.size() >= 2 && startsWithPostcodeMark(last)) {
    b.zip = last;
    parts.pop_back();
  } else if (size_t at = findSpacedPostcodeMark(last); at != std::string_view::npos && at > 0) {
    b.zip = std::string(trimSpace(std::string_view(last).substr(at + 1)));
    last = std::string(trimSpace(std::string_view(last).substr(0, at)));
  }
  if (parts.size() == 1) {
    b.street = parts[0];
    return;
  }
  b.city = parts.back();
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (i > 0) b.street += ", ";
    b.street += parts[i];
  }
}

}  // namespace

std::vector<Business> parseZL(std::string_view page, std::string_view base) {
  const Patterns& p = patterns();
  std::vector<Business> out;
  for (std::string_view block : blocksAfterMatches(page, p.block)) {
    auto title = p.title.first(block);
    if (!title) continue;
    Business b;
    b.name = stripTags(htmlUnescape((*title)[2]));
    if (b.name.empty()) continue;
    const std::string link = htmlUnescape((*title)[1]);
    std::string key = p.slug.find1(link);
    b.key = "lv_zl:" + (key.empty() ? link : key);
    b.url = siteAddress(base, link);
    b.source = "lv_zl";
    b.country = "LV";

    if (std::string line = stripTags(htmlUnescape(p.address.find1(block))); !line.empty())
      splitAddress(line, b);
    if (auto phone = p.phone.first(block)) b.phone = clean((*phone)[2]);
    if (std::string site = p.website.find1(block); !site.empty()) b.website = cleanTracking(site);
    if (auto at = p.coordinates.first(block)) {
      b.lat = decimalCommaOrZero((*at)[1]);
      b.lon = decimalCommaOrZero((*at)[2]);
    }
    b.category = p.leadingNumber.replaceAll(stripTags(htmlUnescape(p.category.find1(block))), "");
    out.push_back(std::move(b));
  }
  return out;
}

ZLLV::ZLLV(SiteOptions options, std::string domain)
    : base_(std::move(options.base)), domain_(std::move(domain)) {
  if (!base_.ends_with('/')) base_ += '/';
}

std::string ZLLV::zlURL(std::string_view keyword, std::string_view place) const {
  std::string address = base_ + pathEscape(trimSpace(keyword));
  place = trimSpace(place);
  return address + "/" + (place.empty() ? std::string() : pathEscape(place));
}

Status ZLLV::Search(Context& ctx, Client& client, const Query& query, Emitter& out) {
  return followPageChain(
      ctx, client, query, out, zlURL(query.keyword, query.location), kMaxPages,
      [this](std::string_view body) { return parseZL(body, base_); },
      [this](std::string_view body) { return siteAddress(base_, htmlUnescape(patterns().next.find1(body))); },
      ID());
}

}  // namespace vnl
