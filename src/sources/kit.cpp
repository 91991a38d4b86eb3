#include "sources/kit.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "core/ascii.h"
#include "core/text.h"
#include "dict/dictionary.h"
#include "fetch/client.h"
#include "fetch/url.h"

namespace vnl {
namespace {

// Whether a flag group starting at p[i] ("(?i)", "(?si:", "(?s-i)") switches case folding on.
bool foldsCase(std::string_view p, size_t i) {
  if (p.substr(i, 2) != "(?") return false;
  for (size_t j = i + 2; j < p.size() && p[j] != ')' && p[j] != ':' && p[j] != '-'; ++j) {
    if (p[j] == 'i') return true;
  }
  return false;
}

// Whether a pattern must be matched as UTF-8: it holds a non-ASCII byte, an escape of a code point
// above 0x7F ("\x{a0}", "\xa0"), a Unicode class ("\p{L}", "\pL", "\P...") or case folding
// (which also pairs ASCII letters with non-ASCII ones: "k" with the Kelvin sign). Everything else
// means the same on bytes.
bool needsUTF8(std::string_view p) {
  for (size_t i = 0; i < p.size(); ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80 || foldsCase(p, i)) return true;
    if (c != '\\' || i + 1 >= p.size()) continue;
    char next = p[++i];  // the escaped character; "\\" is skipped whole
    if (next == 'p' || next == 'P') return true;
    if (next != 'x') continue;
    unsigned value = 0;
    if (i + 1 < p.size() && p[i + 1] == '{') {
      for (size_t j = i + 2; j < p.size() && p[j] != '}'; ++j) {
        int d = hexDigitValue(p[j]);
        if (d < 0) break;
        value = value > 0xFFFF ? value : value * 16 + static_cast<unsigned>(d);
      }
    } else {
      for (size_t j = i + 1; j < p.size() && j < i + 3; ++j) {
        int d = hexDigitValue(p[j]);
        if (d < 0) break;
        value = value * 16 + static_cast<unsigned>(d);
      }
    }
    if (value >= 0x80) return true;
  }
  return false;
}

RE2::Options optionsFor(std::string_view pattern) {
  RE2::Options o;
  o.set_log_errors(false);
  if (!needsUTF8(pattern)) o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

re2::StringPiece piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }
std::string_view view(re2::StringPiece p) { return std::string_view(p.data(), p.size()); }

// host without a leading "www." (letters in either case).
std::string_view withoutWww(std::string_view host) {
  if (host.size() > 4 && equalFoldASCII(host.substr(0, 4), "www.")) host.remove_prefix(4);
  return host;
}

bool isWebScheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// The port an address of the web goes to: the one written, else the scheme's; 0 when the written
// one is too large to be any.
int64_t portOf(const Url& u) {
  const std::string written = u.port();
  if (written.empty()) return u.scheme == "https" ? 443 : 80;
  return decimalOrZero(written);
}

}  // namespace

SharedInputs processInputs() {
  SharedInputs in;
  in.dictionary = processDictionary;
  in.swiss = swissSettings;
  return in;
}

bool Handover::offer(Business& b) {
  if (full()) return true;
  b.keyword = query_.keyword;
  b.location = query_.location;
  ++count_;
  return out_.Add(b);
}

Pattern::Pattern(std::string_view pattern, std::string_view lead)
    : re_(std::make_unique<RE2>(piece(pattern), optionsFor(pattern))), lead_(lead) {
  if (!re_->ok()) {
    std::fprintf(stderr, "bad pattern %s: %s\n", re_->pattern().c_str(), re_->error().c_str());
    std::abort();
  }
}

size_t Pattern::searchStart(std::string_view text, size_t from) const {
  if (lead_.empty()) return from;
  return text.find(lead_, from);
}

// With a lead the first match usually starts at the lead's first occurrence, and a match anchored
// there is the cheapest search RE2 has. When it fails, one unanchored search from the next byte
// on finds the leftmost match. So the text is scanned at most twice, never once per lead.
std::string Pattern::find1(std::string_view text) const {
  size_t start = searchStart(text, 0);
  if (start == std::string_view::npos || re_->NumberOfCapturingGroups() < 1) return {};
  re2::StringPiece groups[2];
  const re2::StringPiece input = piece(text);
  bool matched =
      (!lead_.empty() && re_->Match(input, start, text.size(), RE2::ANCHOR_START, groups, 2)) ||
      re_->Match(input, lead_.empty() ? start : start + 1, text.size(), RE2::UNANCHORED, groups, 2);
  return matched ? std::string(view(groups[1])) : std::string();
}

bool Pattern::found(std::string_view text) const {
  size_t start = searchStart(text, 0);
  return start != std::string_view::npos &&
         re_->Match(piece(text), start, text.size(), RE2::UNANCHORED, nullptr, 0);
}

std::optional<Pattern::Groups> Pattern::first(std::string_view text) const {
  std::optional<Groups> out;
  forEach(text, [&](const Groups& g) {
    out = g;
    return false;
  });
  return out;
}

void Pattern::forEach(std::string_view text, const std::function<bool(const Groups&)>& fn) const {
  const int n = re_->NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> pieces(static_cast<size_t>(n));
  Groups groups(static_cast<size_t>(n));
  const re2::StringPiece input = piece(text);
  size_t pos = 0;
  while (pos <= text.size()) {
    pos = searchStart(text, pos);
    if (pos == std::string_view::npos ||
        !re_->Match(input, pos, text.size(), RE2::UNANCHORED, pieces.data(), n)) {
      return;
    }
    for (int i = 0; i < n; ++i) groups[static_cast<size_t>(i)] = view(pieces[static_cast<size_t>(i)]);
    const size_t end = static_cast<size_t>(pieces[0].data() - text.data()) + pieces[0].size();
    if (!fn(groups)) return;
    pos = pieces[0].empty() ? end + 1 : end;
  }
}

std::string Pattern::replaceAll(std::string_view text, std::string_view replacement) const {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  forEach(text, [&](const Groups& g) {
    const size_t begin = static_cast<size_t>(g[0].data() - text.data());
    out.append(text.substr(copied, begin - copied));
    out.append(replacement);
    copied = begin + g[0].size();
    return true;
  });
  out.append(text.substr(copied));
  return out;
}

int64_t decimalOrZero(std::string_view text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() ? v : 0;
}

double decimalCommaOrZero(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), ',', '.');
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(v) ? v : 0;
}

std::string cleanTracking(std::string_view address) {
  std::string unescaped = htmlUnescape(address);
  auto u = parseURL(unescaped);
  if (!u) return unescaped;
  Values fields = u->query();
  std::erase_if(fields, [](const auto& field) { return field.first.starts_with("utm_"); });
  u->rawQuery = encodeForm(fields);
  std::string out = u->str();
  if (out.ends_with('?')) out.pop_back();
  return out;
}

std::string asciiDigits(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (isAsciiDigit(c)) out += c;
  }
  return out;
}

std::string_view trimTrailingCommasAndSpaces(std::string_view text) {
  size_t end = text.find_last_not_of(", ");
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

std::string upperFirst(std::string_view text) {
  if (text.empty()) return {};
  // A character is at most four bytes; looking no further keeps the length in range of int32_t.
  int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), 4));
  int32_t end = 0;
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), end, length, c);
  if (c < 0) return std::string(text);
  const UChar32 upper = u_toupper(c);
  if (upper == c) return std::string(text);
  std::string out;
  out.reserve(text.size() + 2);
  appendUTF8(out, static_cast<char32_t>(upper));
  out.append(text.substr(static_cast<size_t>(end)));
  return out;
}

Error pageOverflow(std::string_view source) {
  return Error::failed(std::string(source) + ": more than " + std::to_string(kMaxListingsPerPage) +
                       " listings on one page");
}

std::vector<std::string_view> listingBlocks(std::string_view page, std::string_view start,
                                            std::string_view end) {
  std::vector<std::string_view> blocks;
  if (start.empty()) return blocks;
  size_t at = page.find(start);
  while (at != std::string_view::npos) {
    const size_t begin = at + start.size();
    at = page.find(start, begin);
    std::string_view block =
        page.substr(begin, at == std::string_view::npos ? std::string_view::npos : at - begin);
    if (!end.empty()) {
      if (size_t cut = block.find(end); cut != std::string_view::npos && cut > 0)
        block = block.substr(0, cut);
    }
    blocks.push_back(block);
    if (blocks.size() > kMaxListingsPerPage) break;
  }
  return blocks;
}

std::vector<std::string_view> blocksAfterMatches(std::string_view page, const Pattern& separator) {
  std::vector<std::string_view> blocks;
  size_t begin = std::string_view::npos;  // where the current block starts, once a match was seen
  separator.forEach(page, [&](const Pattern::Groups& g) {
    const size_t at = static_cast<size_t>(g[0].data() - page.data());
    if (begin != std::string_view::npos) blocks.push_back(page.substr(begin, at - begin));
    begin = at + g[0].size();
    if (blocks.size() > kMaxListingsPerPage) {
      begin = std::string_view::npos;
      return false;
    }
    return true;
  });
  if (begin != std::string_view::npos) blocks.push_back(page.substr(begin));
  return blocks;
}

Status followPageChain(Context& ctx, Client& client, const Query& query, Emitter& out, std::string address,
                       int maxPages, const std::function<std::vector<Business>(std::string_view)>& parse,
                       const std::function<std::string(std::string_view)>& next, std::string_view source) {
  Handover handover(query, out);
  std::unordered_set<std::string> seen;
  for (int page = 0; page < maxPages && !address.empty(); ++page) {
    FetchResult r = client.Get(ctx, address);
    if (!r.ok()) return r.error;
    if (r.response->status == 404) break;
    std::vector<Business> listings = parse(r.response->body);
    if (listings.size() > kMaxListingsPerPage) return pageOverflow(source);
    int fresh = 0;
    for (Business& b : listings) {
      if (!seen.insert(b.key).second) continue;
      ++fresh;
      if (handover.full()) break;
      if (!handover.offer(b)) return {};
    }
    handover.progress(0);
    if (fresh == 0 || handover.full()) break;
    address = next(r.response->body);
  }
  handover.progress(handover.count());
  return {};
}

std::string siteAddress(std::string_view base, std::string_view address) {
  if (address.empty()) return {};
  auto site = parseURL(base);
  if (!site.ok() || !isWebScheme(site->scheme) || site->host.empty() || !site->userinfo.empty()) return {};
  if (!site->path.ends_with('/')) site->path += '/';
  auto ref = parseURL(address);
  if (!ref.ok()) return {};
  const Url to = site->resolve(*ref);
  // The host is compared as this parser reads it. What a browser would read as another host
  // either does not parse here (a backslash in the authority) or names a user ("@"); a relative
  // address goes out resolved, its backslashes escaped, so no reader takes it for an authority.
  if (!isWebScheme(to.scheme) || !to.userinfo.empty() || to.host.empty()) return {};
  const std::string host = to.hostname();
  if (host.empty() || !equalFoldASCII(withoutWww(host), withoutWww(site->hostname()))) return {};
  if (portOf(to) != portOf(*site)) return {};
  return ref->isAbs() ? std::string(address) : to.str();
}

}  // namespace vnl
