#include "sources/lt1551.h"

#include <unordered_set>

#include "core/text.h"
#include "fetch/client.h"
#include "fetch/text.h"
#include "fetch/url.h"

namespace vnl {
namespace {

constexpr int kMaxPages = 300;

struct Patterns {
  // The class is followed by a space or the closing quote, so the card's own parts
  // ("tm-mcard-title", "tm-mcard-sub") do not start a card.
  const Pattern card{R"re(<div class="tm-mcard[ "])re", R"(<div class="tm-mcard)"};
  const Pattern title{R"re((?s)<h3 class="tm-mcard-title">\s*<a href="([^"]+)">(.*?)</a>)re",
                      R"(<h3 class="tm-mcard-title">)"};
  const Pattern number{R"re(-(\d+)/?$)re", "-"};
  const Pattern sub{R"re((?s)<div class="tm-mcard-sub">(.*?)</div>)re", R"(<div class="tm-mcard-sub">)"};
  // The map link carries the coordinates in its "query" field, separated by an encoded comma.
  const Pattern address{
      R"re((?s)<div class="tm-mcard-address">.*?<a href="[^"]*?query=(-?[\d.]+)%2C(-?[\d.]+)"[^>]*>(.*?)</a>)re",
      R"(<div class="tm-mcard-address">)"};
  const Pattern phone{R"re((?s)<a class="tm-mcard-call" href="tel:[^"]*">\s*<i[^>]*></i>\s*([^<]+)</a>)re",
                      R"(<a class="tm-mcard-call" href="tel:)"};
  const Pattern email{R"re(href="mailto:([^"?]+))re", R"(href="mailto:)"};
  const Pattern website{R"re(<a href="(https?://[^"]+)"[^>]*title="[^"]*"><i class="uk-icon-globe">)re",
                        R"(<a href="http)"};
  const Pattern next{R"re(<a href="([^"]+)"><i class="uk-icon-angle-right"></i></a>)re", R"(<a href=")"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

}  // namespace

LT1551::LT1551(SiteOptions options, std::string domain)
    : base_(std::move(options.base)), domain_(std::move(domain)) {
  while (base_.ends_with('/')) base_.pop_back();
}

std::string LT1551::firstURL(std::string_view keyword, std::string_view place) const {
  return base_ + "/paieska/?" +
         encodeFieldsInOrder(
             {{"city", std::string(trimSpace(place))}, {"keyword", std::string(trimSpace(keyword))}});
}

std::vector<Business> LT1551::parse1551(std::string_view page) const {
  const Patterns& p = patterns();
  std::vector<Business> out;
  for (std::string_view card : blocksAfterMatches(page, p.card)) {
    auto title = p.title.first(card);
    if (!title) continue;
    Business b;
    b.name = stripTags(htmlUnescape((*title)[2]));
    if (b.name.empty()) continue;
    const std::string path = htmlUnescape((*title)[1]);
    // The path is appended to the site's address as written; a hostile one ("@evil.example/x")
    // must not lead off the site.
    b.url = siteAddress(base_, base_ + path);
    std::string key = p.number.find1(path);
    b.key = "lt_1551:" + (key.empty() ? path : key);
    b.source = "lt_1551";
    b.country = "LT";

    b.category = stripTags(htmlUnescape(p.sub.find1(card)));
    if (auto at = p.address.first(card)) {
      b.lat = decimalCommaOrZero((*at)[1]);
      b.lon = decimalCommaOrZero((*at)[2]);
      const std::string text = stripTags(htmlUnescape((*at)[3]));
      const size_t comma = text.rfind(',');
      if (comma != std::string::npos && comma > 0) {
        b.street = trimSpace(std::string_view(text).substr(0, comma));
        b.city = trimSpace(std::string_view(text).substr(comma + 1));
      } else {
        b.street = text;
      }
    }
    b.phone = clean(p.phone.find1(card));
    b.email = trimSpace(htmlUnescape(p.email.find1(card)));
    b.website = htmlUnescape(p.website.find1(card));
    out.push_back(std::move(b));
  }
  return out;
}

Status LT1551::Search(Context& ctx, Client& client, const Query& query, Emitter& out) {
  const std::string site = base_ + "/";
  return followPageChain(
      ctx, client, query, out, firstURL(query.keyword, query.location), kMaxPages,
      [this](std::string_view body) { return parse1551(body); },
      [&site](std::string_view body) {
        // The arrow link, decoded and resolved against the site; one that does not resolve or
        // leads off the site ends the chain.
        return siteAddress(site, htmlUnescape(patterns().next.find1(body)));
      },
      ID());
}

}  // namespace vnl
