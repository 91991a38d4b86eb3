#include "sources/herold.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/ascii.h"
#include "core/json_limits.h"
#include "core/text.h"
#include "dict/fold.h"
#include "fetch/url.h"

namespace vnl {

using json = nlohmann::json;

namespace {

// Results a full page holds, for the expected total while paging.
constexpr int64_t kPageSize = 30;

// Nesting the state decoder accepts; a real state nests a few levels.
constexpr int kMaxDepth = 10000;

// What reading the listings may cost, in QwikState work units per byte of the state block, plus a
// fixed allowance for small pages. A real page needs a few units per byte.
constexpr uint64_t kWorkPerByte = 8;
constexpr uint64_t kWorkSlack = uint64_t{1} << 20;
// Text bytes the listings may copy out of a state beyond its own size.
constexpr uint64_t kCopySlack = uint64_t{256} << 10;

// The states searched for a postcode, by its first digit; the digit 0 has none.
std::vector<std::string_view> zipStates(char digit) {
  const auto& s = kHeroldStates;
  switch (digit) {
    case '1':
      return {s[0]};  // Wien
    case '2':
      return {s[1], s[8]};  // Niederösterreich, Burgenland
    case '3':
      return {s[1]};  // Niederösterreich
    case '4':
      return {s[2]};  // Oberösterreich
    case '5':
      return {s[6], s[2]};  // Salzburg, Oberösterreich
    case '6':
      return {s[4], s[7]};  // Tirol, Vorarlberg
    case '7':
      return {s[8]};  // Burgenland
    case '8':
      return {s[3]};  // Steiermark
    case '9':
      return {s[5], s[4]};  // Kärnten, Tirol
    default:
      return {};
  }
}

// The state block of a page: what "(?s)<script type=\"qwik/json\">(.*?)</script>" captures. A
// match can only start at the first opening tag (a later one would need a closing tag that the
// first one sees as well), and the non-greedy group ends at the first closing tag after it; two
// plain searches find exactly that, without a capturing pass over the whole block.
std::string_view stateBlock(std::string_view page) {
  static constexpr std::string_view kOpen = R"(<script type="qwik/json">)";
  static constexpr std::string_view kClose = "</script>";
  const size_t open = page.find(kOpen);
  if (open == std::string_view::npos) return {};
  const size_t begin = open + kOpen.size();
  const size_t close = page.find(kClose, begin);
  if (close == std::string_view::npos) return {};
  return page.substr(begin, close - begin);
}

const Pattern& pageCountPattern() {
  static const Pattern p(R"re(Seite\s+\d+\s*/\s*(\d+))re", "Seite");
  return p;
}

// Length of the well-formed UTF-8 sequence at s[i] (Unicode table 3-7), or 0 when it is not one.
size_t utf8Length(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  auto tail = [&](size_t k) { return at(k) >= 0x80 && at(k) <= 0xBF; };
  const unsigned c = at(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return at(1) >= lo && at(1) <= hi && tail(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return at(1) >= lo && at(1) <= hi && tail(2) && tail(3) ? 4 : 0;
  }
  return 0;
}

// The value of the four hexadecimal digits at s[i], or -1.
int hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    const int d = hexDigitValue(s[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The block with every invalid UTF-8 byte and every "\u" escape of an unpaired surrogate replaced
// by U+FFFD, or nothing when there is none. The decoder rejects both, but a browser reads such a
// page, and one bad byte in one name should not cost the whole page.
std::optional<std::string> repaired(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xef\xbf\xbd";
  static constexpr std::string_view kEscapedReplacement = "\\ufffd";
  std::optional<std::string> out;
  size_t copied = 0;
  auto replace = [&](size_t at, size_t length, std::string_view with) {
    if (!out) out.emplace().reserve(s.size() + 16);
    out->append(s.substr(copied, at - copied));
    out->append(with);
    copied = at + length;
  };
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const size_t n = utf8Length(s, i);
      if (n == 0) replace(i, 1, kReplacement);
      i += n == 0 ? 1 : n;
    } else if (c == '\\' && i + 1 < s.size()) {
      const int unit = s[i + 1] == 'u' ? hex4(s, i + 2) : -1;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const bool paired =
            s.substr(i + 6, 2) == "\\u" && hex4(s, i + 8) >= 0xDC00 && hex4(s, i + 8) <= 0xDFFF;
        if (!paired) replace(i, 6, kEscapedReplacement);
        i += paired ? 12 : 6;
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        replace(i, 6, kEscapedReplacement);
        i += 6;
      } else {
        i += 2;  // any other escape, "\\" included
      }
    } else {
      ++i;
    }
  }
  if (out) out->append(s.substr(copied));
  return out;
}

int base36Digit(char c) {
  if (isAsciiDigit(c)) return c - '0';
  const char lower = asciiLower(c);
  return lower >= 'a' && lower <= 'z' ? lower - 'a' + 10 : -1;
}

// Shortest decimal text without exponent that reads back as v: "1010", "4.5", "0.0000001".
std::string fixedText(double v) {
  if (!std::isfinite(v)) return {};
  char buf[400];  // the longest fixed form of a double is about 330 characters
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

// A decimal number ("4.5", "-3", "+2", "1e3") that is the whole text and finite; else 0.
double decimalReading(std::string_view s) {
  if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return 0;
  return v;
}

// The member of a JSON object, or nothing.
const json* member(const json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Whether a and b are equal under Unicode simple case folding ("ÖSTERREICH" and "österreich").
bool equalFold(std::string_view a, std::string_view b) {
  const auto* pa = reinterpret_cast<const uint8_t*>(a.data());
  const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
  const auto na = static_cast<int32_t>(std::min<size_t>(a.size(), INT32_MAX));
  const auto nb = static_cast<int32_t>(std::min<size_t>(b.size(), INT32_MAX));
  int32_t i = 0, j = 0;
  while (i < na && j < nb) {
    UChar32 ca, cb;
    U8_NEXT(pa, i, na, ca);
    U8_NEXT(pb, j, nb, cb);
    if (ca < 0 || cb < 0) return false;
    if (u_foldCase(ca, U_FOLD_CASE_DEFAULT) != u_foldCase(cb, U_FOLD_CASE_DEFAULT)) return false;
  }
  return i == na && j == nb;
}

// The forms of a trimmed place, in the order they are tried.
std::vector<HeroldGeo> candidates(std::string_view place) {
  std::vector<HeroldGeo> out;
  if (place.empty() || equalFold(place, "\xc3\xb6sterreich") || equalFold(place, "austria")) {
    out.push_back({});
    return out;
  }
  const bool postcode =
      place.size() == 4 && std::all_of(place.begin(), place.end(), [](char c) { return isAsciiDigit(c); });
  if (postcode) {
    for (std::string_view state : zipStates(place[0]))
      out.push_back({std::string(state), std::string(place)});
    return out;
  }
  out.push_back({std::string(place), {}});
  if (place.find(',') != std::string_view::npos) return out;
  for (std::string_view state : kHeroldStates) {
    out.push_back({std::string(place) + " (Stadt), " + std::string(state), {}});
    out.push_back({std::string(place) + ", " + std::string(state), {}});
  }
  return out;
}

// Email, phone and web site from a listing's contacts: the first non-empty value of each kind.
// Stops when the reads pass limit.
void readContacts(const QwikState& s, const json* contacts, uint64_t limit, Business& b) {
  const json* list = s.arr(contacts);
  if (list == nullptr) return;
  for (const json& element : *list) {
    if (s.work() > limit || (!b.email.empty() && !b.phone.empty() && !b.website.empty())) return;
    const json* contact = s.obj(&element);
    if (contact == nullptr) continue;
    const std::string type = s.str(member(*contact, "type"));
    std::string value(trimSpace(s.str(member(*contact, "value"))));
    if (type == "EMAIL") {
      if (b.email.empty()) b.email = std::move(value);
    } else if (type == "PHONE" || type == "MOBILE") {
      if (b.phone.empty()) b.phone = formatATPhone(value);
    } else if (type == "URL") {
      if (b.website.empty()) b.website = std::move(value);
    }
  }
}

// A count truncated toward zero; 0 when it lies outside the 64-bit range.
int64_t truncatedCount(double v) {
  constexpr double kBound = 9223372036854775808.0;  // 2^63
  return v >= -kBound && v < kBound ? static_cast<int64_t>(v) : 0;
}

}  // namespace

QwikState::QwikState(json objs) : objs_(objs.is_array() ? std::move(objs) : json::array()) {}

Result<QwikState> QwikState::decode(std::string_view block) {
  const std::optional<std::string> fixed = repaired(block);
  const std::string_view text = fixed ? std::string_view(*fixed) : block;
  // The state's tree is bounded in depth and in memory: a block of tiny repeated values is refused
  // instead of taking many times its size.
  Result<json> parsed = parseJSONWithin(text, kMaxDepth, jsonTreeBudget(text.size()));
  if (!parsed) return parsed.error();
  json& root = *parsed;
  if (!root.is_object()) return Error::failed("the state is not a JSON object");
  auto objs = root.find("objs");
  if (objs == root.end() || objs->is_null()) return QwikState(json::array());
  if (!objs->is_array()) return Error::failed("the state's \"objs\" is not an array");
  return QwikState(std::move(*objs));
}

const json* QwikState::ref(const json* v) const {
  ++work_;
  if (v == nullptr || !v->is_string()) return v;
  std::string_view text = v->get_ref<const std::string&>();
  work_ += text.size();
  while (!text.empty() && (text.back() == '!' || text.back() == '~')) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return nullptr;
  // Any index at or past the end is nothing, so the reading stops there: no overflow.
  size_t index = 0;
  for (char c : text) {
    const int d = base36Digit(c);
    if (d < 0) return nullptr;
    index = index * 36 + static_cast<size_t>(d);
    if (index >= objs_.size()) return nullptr;
  }
  if (negative && index != 0) return nullptr;
  const json& element = objs_[index];
  if (element.is_string()) {
    const std::string& t = element.get_ref<const std::string&>();
    if (!t.empty() && static_cast<unsigned char>(t[0]) < 0x20) return nullptr;
  }
  return &element;
}

const json* QwikState::obj(const json* v) const {
  const json* r = ref(v);
  return r != nullptr && r->is_object() ? r : nullptr;
}

const json* QwikState::arr(const json* v) const {
  const json* r = ref(v);
  return r != nullptr && r->is_array() ? r : nullptr;
}

std::string QwikState::str(const json* v) const {
  const json* r = ref(v);
  if (r == nullptr) return {};
  if (r->is_string()) {
    const std::string& t = r->get_ref<const std::string&>();
    work_ += t.size();
    if (t.size() > copyLimit_ - copied_) {
      copied_ = copyLimit_;
      work_ = UINT64_MAX / 2;
      return {};
    }
    copied_ += t.size();
    return t;
  }
  if (r->is_number_unsigned()) return std::to_string(r->get<uint64_t>());
  if (r->is_number_integer()) return std::to_string(r->get<int64_t>());
  if (r->is_number_float()) return fixedText(r->get<double>());
  return {};
}

double QwikState::num(const json* v) const {
  const json* r = ref(v);
  if (r == nullptr) return 0;
  if (r->is_number()) {
    const double d = r->get<double>();
    return std::isfinite(d) ? d : 0;
  }
  if (r->is_string()) {
    const std::string& t = r->get_ref<const std::string&>();
    work_ += t.size();
    return decimalReading(t);
  }
  return 0;
}

const json* QwikState::path(const json& object, std::initializer_list<std::string_view> names) const {
  const json* current = &object;
  size_t left = names.size();
  for (std::string_view name : names) {
    const json* found = current != nullptr ? member(*current, name) : nullptr;
    if (found == nullptr || --left == 0) return found;
    current = obj(found);
  }
  return nullptr;
}

std::string formatATPhone(std::string_view phone) {
  return phone.starts_with("43 ") ? "+" + std::string(phone) : std::string(phone);
}

int64_t heroldPageCount(std::string_view page) { return decimalOrZero(pageCountPattern().find1(page)); }

Result<std::vector<Business>> parseHerold(std::string_view page, std::string_view base) {
  const std::string_view block = stateBlock(page);
  if (block.empty()) return Error::failed("herold: page format changed (no qwik state)");
  Result<QwikState> decoded = QwikState::decode(block);
  if (!decoded) return Error::failed("herold: " + decoded.error().message());
  QwikState& s = decoded.value();
  const uint64_t limit = kWorkPerByte * block.size() + kWorkSlack;
  // The listings may copy out the state's own size in texts (plus 256 KiB): a page's listings hold
  // its texts about once, a hostile one names one long text from every listing.
  s.limitCopies(block.size() + kCopySlack);

  std::vector<Business> out;
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < s.size() && out.size() <= kMaxListingsPerPage; ++i) {
    const json& e = s.at(i);
    if (!e.is_object() || !e.contains("cryptedSid") || !e.contains("contacts")) continue;
    std::string id = s.str(member(e, "sid"));
    std::string name = clean(s.str(member(e, "name")));
    if (s.work() > limit) break;
    if (id.empty() || name.empty() || !seen.insert(id).second) continue;

    Business b;
    b.key = "at_herold:" + id;
    b.source = "at_herold";
    b.country = "AT";
    b.name = std::move(name);
    b.category = clean(s.str(s.path(e, {"industry", "name"})));
    b.street = clean(s.str(s.path(e, {"address", "street"})));
    b.zip = s.str(s.path(e, {"address", "zip", "name"}));
    b.city = clean(s.str(s.path(e, {"address", "city", "name"})));
    b.district = clean(s.str(s.path(e, {"address", "district", "name"})));
    b.region = clean(s.str(s.path(e, {"address", "state", "name"})));
    b.rating = s.num(s.path(e, {"rating", "average"}));
    b.reviews = truncatedCount(s.num(s.path(e, {"rating", "count"})));
    b.lat = s.num(s.path(e, {"coordinates", "lat"}));
    b.lon = s.num(s.path(e, {"coordinates", "lon"}));
    std::string stateSlug = s.str(s.path(e, {"address", "state", "slug"}));
    if (stateSlug.empty()) stateSlug = "oesterreich";
    if (s.work() > limit) break;
    // The path's parts are the page's: one holding "@" or a backslash must not change the host.
    b.url = siteAddress(base, std::string(base) + "/gelbe-seiten/" + stateSlug + "/" +
                                  s.str(member(e, "cryptedSid")) + "/" + s.str(member(e, "slug")) + "/");
    readContacts(s, member(e, "contacts"), limit, b);
    if (s.work() > limit) break;
    out.push_back(std::move(b));
  }
  if (out.size() > kMaxListingsPerPage) return pageOverflow("herold");
  return out;
}

std::string Herold::searchURL(std::string_view keyword, std::string_view geo, int64_t page) const {
  Values fields = {{"term", {std::string(keyword)}}};
  if (!geo.empty()) fields["geo"] = {std::string(geo)};
  std::string address = options_.base + "/gelbe-seiten/suche/?" + encodeForm(fields);
  if (page >= 2) address += "&seite=" + std::to_string(page);
  return address;
}

Result<Herold::Resolution> Herold::resolveGeo(Context& ctx, Client& client, std::string_view keyword,
                                              std::string_view place) {
  const std::string_view trimmed = trimSpace(place);
  const std::string key = lowerCase(trimmed);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = geoCache_.find(key); it != geoCache_.end()) return Resolution{it->second, std::nullopt};
  }
  for (HeroldGeo& candidate : candidates(trimmed)) {
    FetchResult r = client.Get(ctx, searchURL(keyword, candidate.geo, 1));
    if (!r.ok()) return *r.error;
    if (r.response->status != 200) continue;
    {
      std::lock_guard<std::mutex> lock(mu_);
      geoCache_[key] = candidate;
    }
    return Resolution{std::move(candidate), std::move(r.response)};
  }
  return Resolution{HeroldGeo{{}, {}, true}, std::nullopt};
}

Status Herold::Search(Context& ctx, Client& client, const Query& query, Emitter& out) {
  Result<Resolution> resolved = resolveGeo(ctx, client, query.keyword, query.location);
  if (!resolved) return resolved.error();
  const HeroldGeo& geo = resolved->geo;
  if (geo.missing) {
    out.Log("loc_unknown", {{"loc", query.location}, {"src", Name()}});
    out.Progress(0, 0);
    return {};
  }

  Handover handover(query, out);
  std::unordered_set<std::string> seen;
  int64_t pageCount = 1;
  for (int64_t page = 1; page <= pageCount && !handover.full(); ++page) {
    std::string body;
    if (page == 1 && resolved->page) {
      body = std::move(resolved->page->body);
    } else {
      FetchResult r = client.Get(ctx, searchURL(query.keyword, geo.geo, page));
      if (!r.ok()) return r.error;
      if (r.response->status == 404) break;
      body = std::move(r.response->body);
    }
    if (page == 1) {
      if (int64_t announced = heroldPageCount(body); announced >= 1) pageCount = announced;
    }
    Result<std::vector<Business>> listings = parseHerold(body, options_.base);
    if (!listings) return listings.error();
    if (listings->empty()) break;
    for (Business& b : *listings) {
      if (seen.count(b.key) != 0 || (!geo.zip.empty() && b.zip != geo.zip)) continue;
      seen.insert(b.key);
      // The maximum ends this page; the loop's condition then ends the search after the report.
      if (handover.full()) break;
      if (!handover.offer(b)) return {};
    }
    const bool last = !geo.zip.empty() || page == pageCount;
    const int64_t expected = pageCount > std::numeric_limits<int64_t>::max() / kPageSize
                                 ? std::numeric_limits<int64_t>::max()
                                 : pageCount * kPageSize;
    handover.progress(last ? handover.count() : expected);
  }
  return {};
}

}  // namespace vnl
