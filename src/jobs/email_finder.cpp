#include "jobs/email_finder.h"

#include <re2/re2.h>

#include <array>
#include <unordered_set>

#include "core/ascii.h"
#include "core/text.h"
#include "fetch/text.h"
#include "fetch/url.h"

namespace vnl {
namespace {

// Endings of file names that the address pattern takes for addresses ("logo@2x.png",
// "jquery@3.7.1.min.js").
constexpr auto kRejectedEndings =
    std::to_array<std::string_view>({".png", ".jpg", ".jpeg", ".gif", ".webp", ".svg", ".js", ".css"});

// Pieces of addresses that are never a company's own: template placeholders (among them the
// sample address that site-builder templates ship with, "info@mysite.com"), error trackers and
// hosting internals, retina image names, JSON-escaped markup ("\u003e") and send-only mailboxes.
constexpr auto kRejectedParts =
    std::to_array<std::string_view>({"example.", "sentry", "wixpress", "@domain", "yourdomain", "@mysite.com",
                                     "@2x", "u003e", "noreply", "no-reply"});

// Words that mark a link to a contact or legal-notice page, in its address or in its text.
constexpr auto contactWords = std::to_array<std::string_view>(
    {"impressum", "kontakt", "contact", "imprint", "contatti", "contacto", "mentions", "legal"});

// The longest address kept, in bytes; longer matches are text glued to an address.
constexpr size_t kMaxEmailLength = 79;

// How many contact or legal-notice pages one site may cost after its start page.
constexpr size_t kMaxContactPages = 3;
// Addresses read from one page. A company's page names a handful; a page listing more is not the
// company's own, and keeping them all would let a page of addresses take many times its size.
constexpr size_t kMaxAddressesPerPage = 1000;

std::string_view trimDots(std::string_view s) {
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

bool mentionsContact(std::string_view lowered) {
  for (std::string_view w : contactWords) {
    if (lowered.find(w) != std::string_view::npos) return true;
  }
  return false;
}

// The site address as fetched: "http://" in front unless it already starts with "http", in any
// case ("HTTP://WWW.FIRMA.DE" is what some directories store).
std::string siteAddress(std::string_view site) {
  if (asciiLower(site.substr(0, 4)) == "http") return std::string(site);
  return "http://" + std::string(site);
}

// The target of a mailto link. Only percent escapes are decoded: in a mailto address "+" is
// itself ("info+shop@..."), not a space as in a form value. White space around an escaped address
// ("mailto:%20info@...") is dropped. Empty text for a broken escape.
std::string mailtoAddress(std::string_view target) {
  std::string plusKept;
  plusKept.reserve(target.size());
  for (char c : target) {
    if (c == '+') {
      plusKept += "%2B";
    } else {
      plusKept += c;
    }
  }
  auto decoded = queryUnescape(plusKept);
  if (!decoded) return {};
  return std::string(trimSpace(*decoded));
}

const RE2& mailtoPattern() {
  static const RE2 re(R"re((?i)mailto:([a-z0-9._%+\-]+@[a-z0-9.\-]+\.[a-z]{2,}))re");
  return re;
}

const RE2& addressPattern() {
  static const RE2 re(R"re((?i)\b[a-z0-9._%+\-]+@[a-z0-9\-]+(\.[a-z0-9\-]+)*\.[a-z]{2,10}\b)re");
  return re;
}

const RE2& writtenAtPattern() {
  static const RE2 re(R"re((?i)\s*(\[at\]|\(at\)|\{at\}| at |\[@\]|\(@\))\s*)re");
  return re;
}

const RE2& writtenDotPattern() {
  static const RE2 re(R"re((?i)\s*(\[dot\]|\(dot\)|\{dot\}|\[punkt\]|\(punkt\)| dot )\s*)re");
  return re;
}

// Group 1 the link's address, group 2 its text (on one line: "." stops at line breaks).
const RE2& linkPattern() {
  static const RE2 re(R"re((?i)<a[^>]+href="([^"#]+)"[^>]*>(.*?)</a>)re");
  return re;
}

// Calls fn with the groups of every match of re in text, left to right, like a global find, until
// fn returns false. Each search starts where the previous match ended and sees the text before it
// for "\b".
template <size_t N, class Fn>
void forEachMatch(const RE2& re, std::string_view text, Fn fn) {
  std::array<re2::StringPiece, N> groups;
  const re2::StringPiece input(text.data(), text.size());
  size_t pos = 0;
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, groups.data(), N)) {
    size_t end = static_cast<size_t>(groups[0].data() - text.data()) + groups[0].size();
    if (!fn(groups)) return;
    pos = groups[0].empty() ? end + 1 : end;
  }
}

std::string_view view(re2::StringPiece p) { return std::string_view(p.data(), p.size()); }

// bestEmail of one fetched page for the site; empty text for a failed fetch, an error status or
// a page without a usable address.
std::string emailOnPage(const FetchResult& r, std::string_view site) {
  if (!r.ok() || !r.response || r.response->status >= 400) return {};
  return bestEmail(emailsIn(r.response->body), site);
}

}  // namespace

std::vector<std::string> emailsIn(std::string_view html) {
  std::vector<std::string> found;
  std::unordered_set<std::string> seen;
  auto offer = [&](std::string_view address) {
    std::string a(trimDots(asciiLower(address)));
    if (found.size() < kMaxAddressesPerPage && goodEmail(a) && seen.insert(a).second)
      found.push_back(std::move(a));
  };

  // Decoding first uncovers mailto links written as character references ("&#109;&#97;...").
  const std::string decoded = htmlUnescape(html);
  re2::StringPiece rest(decoded);
  std::string target;
  while (RE2::FindAndConsume(&rest, mailtoPattern(), &target)) {
    std::string address = mailtoAddress(target);
    if (!address.empty()) offer(address);
  }

  std::string text = stripTags(decoded);
  RE2::GlobalReplace(&text, writtenAtPattern(), "@");
  RE2::GlobalReplace(&text, writtenDotPattern(), ".");
  forEachMatch<1>(addressPattern(), text, [&](const auto& g) {
    offer(view(g[0]));
    return true;
  });
  return found;
}

bool goodEmail(std::string_view address) {
  const std::string a = asciiLower(address);
  for (std::string_view ending : kRejectedEndings) {
    if (a.ends_with(ending)) return false;
  }
  for (std::string_view part : kRejectedParts) {
    if (a.find(part) != std::string::npos) return false;
  }
  return a.size() <= kMaxEmailLength;
}

std::string bestEmail(const std::vector<std::string>& addresses, std::string_view site) {
  if (addresses.empty()) return {};
  std::string host;
  if (auto u = parseURL(siteAddress(site))) host = asciiLower(u->hostname());
  if (host.starts_with("www.")) host.erase(0, 4);
  if (!host.empty()) {
    const std::string atHost = "@" + host;
    for (const std::string& a : addresses) {
      if (asciiLower(a).ends_with(atHost)) return a;
    }
  }
  return addresses.front();
}

std::vector<std::string> contactLinks(std::string_view page, std::string_view base) {
  std::vector<std::string> targets;
  forEachMatch<3>(linkPattern(), page, [&](const auto& g) {
    const std::string_view href = view(g[1]);
    if (!mentionsContact(asciiLower(href)) && !mentionsContact(asciiLower(stripTags(view(g[2])))))
      return true;
    auto target = resolveURL(base, htmlUnescape(href));
    if (!target) return true;
    auto targetURL = parseURL(*target);
    if (!targetURL || !targetURL->scheme.starts_with("http")) return true;
    targets.push_back(std::move(*target));
    return targets.size() < kMaxContactPages;
  });
  return targets;
}

std::string findEmailOnWebsite(const Context& ctx, Client& client, std::string_view site) {
  if (site.empty()) return {};
  const std::string start = siteAddress(site);
  auto parsed = parseURL(start);
  if (!parsed || !parsed->isAbs() || parsed->host.empty()) return {};

  FetchResult home = client.Get(ctx, start);
  if (!home.ok() || !home.response || home.response->status >= 400) return {};
  std::string email = bestEmail(emailsIn(home.response->body), start);
  if (!email.empty()) return email;

  // Relative links belong to the page they are on, which after a redirect ("/" -> "/de/") is
  // not the address we asked for.
  const std::string base = home.response->url.empty() ? start : home.response->url;
  for (const std::string& target : contactLinks(home.response->body, base)) {
    if (ctx.done()) break;
    email = emailOnPage(client.Get(ctx, target), start);
    if (!email.empty()) break;
  }
  return email;
}

}  // namespace vnl
