#include "sources/gelbeseiten_parse.h"

#include <re2/re2.h>

#include <charconv>
#include <string>

#include "core/text.h"
#include "fetch/text.h"
#include "sources/b64.h"

namespace vnl {
namespace {

constexpr std::string_view kListingStart = "<article class=\"mod mod-Treffer\"";
constexpr std::string_view kListingEnd = "</article>";

// Every pattern is ASCII and is compiled for bytes (Latin-1): on UTF-8 text it finds exactly what
// the UTF-8 form finds, a stray invalid byte in a page does not stop "." or "[^>]" from crossing
// it, and the byte automata are smaller and faster on the megabytes of a long result list.
RE2::Options byteOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

// A pattern with the literal text every match of it begins with. find1 gives what fetch's find1
// gives for the pattern: the leftmost match starts at one of the lead's occurrences, so trying
// them in order with the match anchored there finds that same match. It saves RE2 the reverse
// scan an unanchored search needs to find where a match starts, which halves the cost of the
// "(.*?)" patterns.
class LeadPattern {
 public:
  LeadPattern(std::string_view pattern, std::string_view lead)
      : re_(re2::StringPiece(pattern.data(), pattern.size()), byteOptions()), lead_(lead) {}

  std::string find1(std::string_view text) const {
    re2::StringPiece whole(text.data(), text.size());
    re2::StringPiece groups[2];
    for (size_t at = text.find(lead_); at != std::string_view::npos; at = text.find(lead_, at + 1)) {
      if (re_.Match(whole, at, text.size(), RE2::ANCHOR_START, groups, 2)) {
        return groups[1].empty() ? std::string() : std::string(groups[1].data(), groups[1].size());
      }
    }
    return {};
  }

 private:
  RE2 re_;
  std::string_view lead_;
};

// Patterns read the markup exactly as the site writes it; each is applied to one listing, so the
// first match is that listing's value. Compiled once, on first use.
struct Patterns {
  const LeadPattern id{R"re(data-realid="([^"]+)")re", R"(data-realid=")"};
  const LeadPattern name{R"re((?s)class="mod-Treffer__name"[^>]*>(.*?)</h2>)re",
                         R"(class="mod-Treffer__name")"};
  const LeadPattern category{R"re((?s)mod-Treffer--besteBranche">(.*?)</p>)re",
                             R"(mod-Treffer--besteBranche">)"};
  const LeadPattern rating{R"re(mod-BewertungKompakt__number[^"]*">\s*([\d,.]+))re",
                           "mod-BewertungKompakt__number"};
  const LeadPattern reviews{R"re(mod-BewertungKompakt__text[^"]*">\s*(\d+))re", "mod-BewertungKompakt__text"};
  const LeadPattern address{R"re((?s)mod-AdresseKompakt__adress-text">(.*?)</div>)re",
                            R"(mod-AdresseKompakt__adress-text">)"};
  const LeadPattern town{R"re((?s)<span[^>]*__adress__ort[^>]*>(.*?)</span>)re", "<span"};
  const LeadPattern phone{R"re((?s)<a[^>]*mod-TelefonnummerKompakt__phoneNumber[^>]*>(.*?)</a>)re", "<a"};
  const LeadPattern phoneB64{R"re(mod-TelefonnummerKompakt__phoneNumber[^>]*data-prg="([^"]+)")re",
                             "mod-TelefonnummerKompakt__phoneNumber"};
  const LeadPattern website{R"re(data-webseitelink="([^"]+)")re", R"(data-webseitelink=")"};
  const LeadPattern email{R"re(&quot;email&quot;:&quot;([^&]+)&quot;)re", "&quot;email&quot;:&quot;"};
  const LeadPattern total{R"re(id="loadMoreGesamtzahl">\s*(\d+))re", R"(id="loadMoreGesamtzahl">)"};
  const LeadPattern detailEmail{R"re(id="email_versenden"[^>]*data-link="mailto:([^"?]+))re",
                                R"(id="email_versenden")"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// The distance note ("1,2 km"); without (?s), so it stays on one line.
const RE2& reDistance() {
  static const RE2 re(R"re(<span[^>]*entfernung[^>]*>.*?</span>)re", byteOptions());
  return re;
}
const RE2& reZipCity() {
  static const RE2 re(R"re(^(\d{5})\s+(.+)$)re", byteOptions());
  return re;
}
const RE2& reBracketed() {
  static const RE2 re(R"re(\(([^)]+)\))re", byteOptions());
  return re;
}

// Markup to visible text: tags out, then references decoded and white space collapsed. The
// second clean decodes references once more, so text the site escaped twice reads right.
std::string textOf(std::string_view html) { return clean(stripTags(html)); }

// A decimal integer; 0 when it does not read (empty, or too large).
int64_t toInt(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

// "4,5" or "4.5" -> 4.5; 0 when the text is no number ("1.234.5").
double toRating(std::string_view s) {
  std::string text(s);
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return v;
}

std::string_view trimCommasAndSpaces(std::string_view s) {
  size_t end = s.find_last_not_of(", ");
  return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

// Street, postcode, town and district from the inner markup of the address block: the street
// as plain text, then a span with "10115 Berlin", then an optional "(Mitte)".
void readAddress(std::string_view block, Business& b) {
  std::string text(block);
  RE2::GlobalReplace(&text, reDistance(), "");

  std::string town = textOf(patterns().town.find1(text));
  std::string zip, city;
  if (RE2::PartialMatch(town, reZipCity(), &zip, &city)) {
    b.zip = std::move(zip);
    b.city = std::move(city);
  } else {
    b.city = std::move(town);
  }

  size_t span = text.find("<span");
  if (span == std::string::npos) {
    b.street = textOf(text);
    return;
  }
  b.street = std::string(trimCommasAndSpaces(textOf(std::string_view(text).substr(0, span))));
  size_t close = text.find("</span>", span);
  if (close == std::string::npos) return;
  std::string after = textOf(std::string_view(text).substr(close + 7));
  b.district = find1(reBracketed(), after);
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
  b.url = std::string(base) + "/gsbiz/" + id;

  if (std::string rating = patterns().rating.find1(part); !rating.empty()) b.rating = toRating(rating);
  b.reviews = toInt(patterns().reviews.find1(part));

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
  size_t at = html.find(kListingStart);
  while (at != std::string_view::npos) {
    size_t begin = at + kListingStart.size();
    at = html.find(kListingStart, begin);
    std::string_view part =
        html.substr(begin, at == std::string_view::npos ? std::string_view::npos : at - begin);
    // A listing ends at its own closing tag, so nothing after it (the next block's headings,
    // the page footer) is read as part of it. A closing tag right at the start ends nothing.
    if (size_t end = part.find(kListingEnd); end != std::string_view::npos && end > 0)
      part = part.substr(0, end);
    Business b;
    if (readListing(part, base, b)) out.push_back(std::move(b));
  }
  return out;
}

int64_t gelbeSeitenTotal(std::string_view html) { return toInt(patterns().total.find1(html)); }

GelbeSeitenDetail parseGelbeSeitenDetail(std::string_view html) {
  GelbeSeitenDetail d;
  if (std::string email = patterns().detailEmail.find1(html); !email.empty()) {
    d.email = std::string(trimSpace(htmlUnescape(email)));
  }
  if (std::string site = patterns().website.find1(html); !site.empty()) d.website = b64(site);
  return d;
}

}  // namespace vnl
