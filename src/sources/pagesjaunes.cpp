#include "sources/pagesjaunes.h"

#include <unordered_set>

#include "core/ascii.h"
#include "core/text.h"
#include "fetch/client.h"
#include "fetch/text.h"
#include "fetch/url.h"
#include "sources/b64.h"

namespace vnl {
namespace {

// Listings a full result page holds.
constexpr int64_t kPageSize = 20;

// Monaco's postcodes all begin with this.
constexpr std::string_view kMonacoZip = "980";

// Patterns read the markup exactly as the site writes it. The listing patterns run over one
// listing at a time, the detail patterns over the whole detail page, each once. The second text
// is the lead every match starts with.
struct Patterns {
  const Pattern listing{R"re(<li id="bi-(\d+)" class="bi[ "])re", R"(<li id="bi-)"};
  const Pattern name{R"re((?s)<h3[^>]*bi-denomination-title[^>]*>(.*?)</h3>)re", "<h3"};
  const Pattern category{R"re((?s)class="bi-activity-unit[^"]*">(.*?)</span>)re",
                         R"(class="bi-activity-unit)"};
  const Pattern address{R"re((?s)class="bi-adresse-link[^"]*"[^>]*>(.*?)<span)re",
                        R"(class="bi-adresse-link)"};
  // Street, postcode and town of the address text (one line once cleaned).
  const Pattern streetZipCity{R"re(^(.*?)\s*\b(\d{5})\s*(.*)$)re"};
  const Pattern rating{R"re(class="note_moyenne">\s*([\d.,]+))re", R"(class="note_moyenne">)"};
  const Pattern reviews{R"re(class="bi-rating">\s*\((\d+))re", R"(class="bi-rating">)"};
  const Pattern website{
      R"re((?s)class="[^"]*bi-website[^"]*"[^>]*data-pjlb="\{&quot;url&quot;:&quot;([^&]+)&quot;)re",
      R"(class=")"};
  const Pattern total{R"re(id="SEL-nbresultat">\s*([\d\s\x{a0}.]+)<)re", R"(id="SEL-nbresultat">)"};
  const Pattern mobile{R"re(coord-numero-mobile[^>]*data-pjlb='\{"url":"([^"]+)")re", "coord-numero-mobile"};
  const Pattern shownPhone{
      R"re(coord-numero[^>]*>(?:\s*<[^>]+>)*\s*((?:\+33|0)[1-9](?:[\s.\x{a0}]?\d\d){4}))re", "coord-numero"};
  const Pattern email{R"re(mailto:([^"?'\s]+@[^"?'\s]+))re", "mailto:"};
  const Pattern digitsOnly{R"re(^\d+$)re"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Markup to visible text: tags out, references decoded, white space collapsed.
std::string textOf(std::string_view html) { return clean(stripTags(html)); }

bool isMonacoZip(std::string_view zip) {
  return zip.size() >= kMonacoZip.size() && zip.starts_with(kMonacoZip);
}

// "plombiers +3 autres" -> "Plombiers": the count of further activities goes, the first
// character is upper-cased.
std::string category(std::string_view html) {
  std::string text = textOf(html);
  if (size_t cut = text.rfind(" +"); cut != std::string::npos && cut > 0) text.resize(cut);
  return upperFirst(text);
}

void readAddress(std::string_view html, std::string_view place, Business& b) {
  std::string text = textOf(html);
  if (auto m = patterns().streetZipCity.first(text)) {
    b.street = std::string(trimTrailingCommasAndSpaces((*m)[1]));
    b.zip = std::string((*m)[2]);
    b.city = std::string((*m)[3]);
  } else {
    b.street = std::move(text);
  }
  if (b.city.empty()) b.city = cityFromFrenchZip(b.zip, place);
}

// One listing from its markup; false when it has no name.
bool readListing(std::string_view text, std::string_view number, std::string_view place,
                 std::string_view base, Business& b) {
  const Patterns& p = patterns();
  std::string name = textOf(p.name.find1(text));
  if (name.empty()) return false;

  b.key = "fr_pagesjaunes:" + std::string(number);
  b.source = "fr_pagesjaunes";
  b.country = "FR";
  b.name = std::move(name);
  b.url = siteAddress(base, std::string(base) + "/pros/" + std::string(number));
  b.category = category(p.category.find1(text));
  readAddress(p.address.find1(text), place, b);
  if (isMonacoZip(b.zip)) {
    b.key = "mc_pagesjaunes:" + std::string(number);
    b.source = "mc_pagesjaunes";
    b.country = "MC";
  }
  if (std::string rating = p.rating.find1(text); !rating.empty()) b.rating = decimalCommaOrZero(rating);
  b.reviews = decimalOrZero(p.reviews.find1(text));
  if (std::string site = p.website.find1(text); !site.empty()) b.website = b64(site);
  return true;
}

}  // namespace

std::string pjSearchURL(std::string_view base, std::string_view keyword, std::string_view place,
                        int64_t page) {
  Values fields = {{"ou", {std::string(place)}}, {"quoiqui", {std::string(keyword)}}};
  if (page >= 2) fields["page"] = {std::to_string(page)};
  return std::string(base) + "/annuaire/chercherlespros?" + encodeForm(fields);
}

std::vector<Business> parsePagesJaunesList(std::string_view page, std::string_view place,
                                           std::string_view base) {
  struct Start {
    size_t at;
    std::string_view number;
  };
  std::vector<Start> starts;
  patterns().listing.forEach(page, [&](const Pattern::Groups& g) {
    starts.push_back({static_cast<size_t>(g[0].data() - page.data()), g[1]});
    return starts.size() <= kMaxListingsPerPage;
  });

  std::vector<Business> out;
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t end = i + 1 < starts.size() ? starts[i + 1].at : page.size();
    Business b;
    if (readListing(page.substr(starts[i].at, end - starts[i].at), starts[i].number, place, base, b)) {
      out.push_back(std::move(b));
    }
  }
  return out;
}

int64_t pagesJaunesTotal(std::string_view page) {
  return decimalOrZero(asciiDigits(patterns().total.find1(page)));
}

std::string cityFromFrenchZip(std::string_view zip, std::string_view place) {
  if (isMonacoZip(zip)) return "Monaco";
  if (zip.starts_with("75")) return "Paris";
  if (zip.starts_with("6900")) return "Lyon";
  if (zip.starts_with("130")) return "Marseille";
  if (place.empty() || equalFoldASCII(place, "France") || patterns().digitsOnly.found(place)) return {};
  return std::string(place);
}

void applyPagesJaunesDetail(std::string_view page, Business& b) {
  const Patterns& p = patterns();
  if (b.phone.empty()) {
    std::string mobile = b64(p.mobile.find1(page));
    std::string_view number = mobile;
    if (number.starts_with("tel:")) number.remove_prefix(4);
    if (!number.empty()) {
      b.phone = formatFRPhone(number);
    } else if (std::string shown = p.shownPhone.find1(page); !shown.empty()) {
      b.phone = formatFRPhone(shown);
    }
  }
  if (b.email.empty()) {
    if (std::string email = p.email.find1(page); !email.empty()) b.email = htmlUnescape(email);
  }
}

std::string formatFRPhone(std::string_view text) {
  std::string digits = asciiDigits(text);
  if (digits.size() == 11 && digits.starts_with("33")) digits = "0" + digits.substr(2);
  if (digits.size() != 10) return std::string(trimSpace(text));
  std::string out;
  for (size_t i = 0; i < digits.size(); i += 2) {
    if (i > 0) out += ' ';
    out.append(digits, i, 2);
  }
  return out;
}

Status PagesJaunes::Search(Context& ctx, Client& client, const Query& query, Emitter& out) {
  std::string place(trimSpace(query.location));
  if (place.empty()) place = monaco_ ? "Monaco" : "France";

  Handover handover(query, out);
  int64_t total = 0;
  // Listings of earlier pages. A site that answers every page number past its last with that last
  // page again would otherwise be paged for ever when the total is not readable.
  std::unordered_set<std::string> seen;
  for (int64_t page = 1; !handover.full(); ++page) {
    FetchResult r = client.Get(ctx, pjSearchURL(options_.base, query.keyword, place, page));
    if (!r.ok()) return r.error;
    if (r.response->status == 404) break;
    if (page == 1) total = pagesJaunesTotal(r.response->body);
    std::vector<Business> listings = parsePagesJaunesList(r.response->body, place, options_.base);
    if (listings.size() > kMaxListingsPerPage) return pageOverflow("pagesjaunes");
    bool fresh = false;
    for (const Business& b : listings) fresh = seen.insert(b.url).second || fresh;
    if (!fresh) break;

    for (Business& b : listings) {
      if (handover.full()) break;
      if (isMonacoZip(b.zip) != monaco_) continue;
      if (Status err = FetchDetail(ctx, client, b); err && err->isBlocked() && !ctx.done()) return err;
      if (!handover.offer(b)) return {};
      handover.progress(total);
    }
    if (total > 0 && page * kPageSize >= total) break;
  }
  handover.progress(handover.count());
  return {};
}

Status PagesJaunes::FetchDetail(Context& ctx, Client& client, Business& b) {
  if (!b.phone.empty() && !b.email.empty()) return {};
  // A listing read back from a results file is checked again before its address is asked for.
  const std::string address = siteAddress(options_.base, b.url);
  if (address.empty()) return {};
  FetchResult r = client.Get(ctx, address);
  if (!r.ok()) return r.error;
  applyPagesJaunesDetail(r.response->body, b);
  return {};
}

}  // namespace vnl
