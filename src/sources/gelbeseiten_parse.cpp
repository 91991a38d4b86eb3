#include "sources/gelbeseiten_parse.h"

#include <nlohmann/json.hpp>
#include <string>

#include "core/json_limits.h"
#include "core/text.h"
#include "fetch/text.h"
#include "sources/b64.h"
#include "sources/kit.h"

namespace vnl {
namespace {

constexpr std::string_view kListingStart = "<article class=\"mod mod-Treffer\"";
constexpr std::string_view kListingEnd = "</article>";
// Nesting the load-more reply may have; the real one is a flat object.
constexpr int kMaxReplyDepth = 100;

// Patterns read the markup exactly as the site writes it; each is applied to one listing, so the
// first match is that listing's value. The second text is the lead every match starts with.
// Compiled once, on first use.
struct Patterns {
  const Pattern id{R"re(data-realid="([^"]+)")re", R"(data-realid=")"};
  const Pattern name{R"re((?s)class="mod-Treffer__name"[^>]*>(.*?)</h2>)re", R"(class="mod-Treffer__name")"};
  const Pattern category{R"re((?s)mod-Treffer--besteBranche">(.*?)</p>)re", R"(mod-Treffer--besteBranche">)"};
  const Pattern rating{R"re(mod-BewertungKompakt__number[^"]*">\s*([\d,.]+))re",
                       "mod-BewertungKompakt__number"};
  const Pattern reviews{R"re(mod-BewertungKompakt__text[^"]*">\s*(\d+))re", "mod-BewertungKompakt__text"};
  const Pattern address{R"re((?s)mod-AdresseKompakt__adress-text">(.*?)</div>)re",
                        R"(mod-AdresseKompakt__adress-text">)"};
  const Pattern town{R"re((?s)<span[^>]*__adress__ort[^>]*>(.*?)</span>)re", "<span"};
  const Pattern phone{R"re((?s)<a[^>]*mod-TelefonnummerKompakt__phoneNumber[^>]*>(.*?)</a>)re", "<a"};
  const Pattern phoneB64{R"re(mod-TelefonnummerKompakt__phoneNumber[^>]*data-prg="([^"]+)")re",
                         "mod-TelefonnummerKompakt__phoneNumber"};
  const Pattern website{R"re(data-webseitelink="([^"]+)")re", R"(data-webseitelink=")"};
  const Pattern email{R"re(&quot;email&quot;:&quot;([^&]+)&quot;)re", "&quot;email&quot;:&quot;"};
  const Pattern total{R"re(id="loadMoreGesamtzahl">\s*(\d+))re", R"(id="loadMoreGesamtzahl">)"};
  const Pattern detailEmail{R"re(id="email_versenden"[^>]*data-link="mailto:([^"?]+))re",
                            R"(id="email_versenden")"};
  // The distance note ("1,2 km"); without (?s), so it stays on one line.
  const Pattern distance{R"re(<span[^>]*entfernung[^>]*>.*?</span>)re", "<span"};
  const Pattern zipCity{R"re(^(\d{5})\s+(.+)$)re"};
  const Pattern bracketed{R"re(\(([^)]+)\))re"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Markup to visible text: tags out, then references decoded and white space collapsed. The
// second clean decodes references once more, so text the site escaped twice reads right.
std::string textOf(std::string_view html) { return clean(stripTags(html)); }

// Street, postcode, town and district from the inner markup of the address block: the street
// as plain text, then a span with "10115 Berlin", then an optional "(Mitte)".
void readAddress(std::string_view block, Business& b) {
  const std::string text = patterns().distance.replaceAll(block, "");

  std::string town = textOf(patterns().town.find1(text));
  if (auto m = patterns().zipCity.first(town)) {
    b.zip = std::string((*m)[1]);
    b.city = std::string((*m)[2]);
  } else {
    b.city = std::move(town);
  }

  size_t span = text.find("<span");
  if (span == std::string::npos) {
    b.street = textOf(text);
    return;
  }
  b.street = std::string(trimTrailingCommasAndSpaces(textOf(std::string_view(text).substr(0, span))));
  size_t close = text.find("</span>", span);
  if (close == std::string::npos) return;
  std::string after = textOf(std::string_view(text).substr(close + 7));
  b.district = patterns().bracketed.find1(after);
}

// One listing from its markup; false when it has no identifier or no name.
bool readListing(std::string_view part, std::string_view base, Business& b) {
  std::string id = patterns().id.find1(part);
  if (id.empty()) return false;
  std::string name = textOf(patterns().name.find1(part));
  if (name.empty()) return false;

  b.key = "de_gelbeseiten:" + id;
  b.source = "de_gelbeseiten";
  b.country = "DE";
  b.name = std::move(name);
  b.category = textOf(patterns().category.find1(part));
  // The identifier is the page's: one holding "@" or a backslash must not change the host.
  b.url = siteAddress(base, std::string(base) + "/gsbiz/" + id);

  if (std::string rating = patterns().rating.find1(part); !rating.empty())
    b.rating = decimalCommaOrZero(rating);
  b.reviews = decimalOrZero(patterns().reviews.find1(part));

  if (std::string address = patterns().address.find1(part); !address.empty()) readAddress(address, b);

  b.phone = textOf(patterns().phone.find1(part));
  if (b.phone.empty()) b.phone = b64(patterns().phoneB64.find1(part));
  if (std::string site = patterns().website.find1(part); !site.empty()) b.website = b64(site);
  b.email = htmlUnescape(patterns().email.find1(part));
  return true;
}

}  // namespace

std::vector<Business> parseGelbeSeitenList(std::string_view html, std::string_view base) {
  std::vector<Business> out;
  for (std::string_view part : listingBlocks(html, kListingStart, kListingEnd)) {
    Business b;
    if (readListing(part, base, b)) out.push_back(std::move(b));
  }
  return out;
}

int64_t gelbeSeitenTotal(std::string_view html) { return decimalOrZero(patterns().total.find1(html)); }

GelbeSeitenDetail parseGelbeSeitenDetail(std::string_view html) {
  GelbeSeitenDetail d;
  if (std::string email = patterns().detailEmail.find1(html); !email.empty()) {
    d.email = std::string(trimSpace(htmlUnescape(email)));
  }
  if (std::string site = patterns().website.find1(html); !site.empty()) d.website = b64(site);
  return d;
}

Result<std::string> gelbeSeitenLoadMoreHTML(std::string_view body) {
  auto unexpected = [](const std::string& why) {
    return Error::failed("gelbeseiten: unexpected answer (" + why + ")");
  };
  // Bounded like every reply: a block of tiny repeated values is refused, not built.
  auto parsed = parseJSONWithin(body, kMaxReplyDepth, jsonTreeBudget(body.size()));
  if (!parsed) return unexpected(parsed.error().message());
  nlohmann::json& v = *parsed;
  if (!v.is_object()) return unexpected("not a JSON object");
  for (const char* count : {"anzahlTreffer", "gesamtanzahlTreffer"}) {
    auto it = v.find(count);
    if (it != v.end() && !it->is_null() && !it->is_number_integer()) {
      return unexpected(std::string("\"") + count + "\" is not an integer");
    }
  }
  auto html = v.find("html");
  if (html == v.end() || html->is_null()) return std::string();
  if (!html->is_string()) return unexpected("\"html\" is not a text");
  return std::move(html->get_ref<std::string&>());
}

}  // namespace vnl
