#include "sources/searchch.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <utility>

#include "core/endpoints.h"
#include "core/text.h"
#include "fetch/client.h"
#include "fetch/url.h"

namespace vnl {
namespace {

constexpr int64_t kPageSize = 200;
constexpr int64_t kFirstLiechtensteinPostcode = 9485;
constexpr int64_t kLastLiechtensteinPostcode = 9498;

// Expat names an element of a namespace "URI<sep>local". A local name never holds a space, so
// the last space splits the two even when a (malformed) URI holds one.
constexpr char kNsSep = ' ';
// Bytes handed to the parser at a time; the interface's replies are read as one stream.
constexpr size_t kChunk = 64 * 1024;
// Categories kept per entry; a real entry has one to three.
constexpr size_t kMaxCategories = 100;

struct ElementName {
  std::string_view ns;  // empty for an element without namespace
  std::string_view local;
};

ElementName splitName(const XML_Char* name) {
  std::string_view full(name);
  size_t sep = full.rfind(kNsSep);
  if (sep == std::string_view::npos) return {{}, full};
  return {full.substr(0, sep), full.substr(sep + 1)};
}

// The value of an attribute without namespace, or empty text.
std::string attribute(const XML_Char** atts, std::string_view name) {
  for (size_t i = 0; atts[i] != nullptr; i += 2) {
    if (name == atts[i]) return atts[i + 1];
  }
  return {};
}

// The state of one streaming read. Depth 1 is the root element; the feed's fields are its children
// (depth 2) and an entry's fields are the entry's children (depth 3).
class FeedReader {
 public:
  FeedReader(XML_Parser parser, std::string_view resultNs) : parser_(parser), resultNs_(resultNs) {}

  SchFeed feed;
  std::string totalText;
  std::string refusal;  // why the reader stopped the parser; empty when it did not

  void start(const XML_Char* rawName, const XML_Char** atts) {
    ++depth_;
    if (depth_ == 2) {
      const std::string_view local = splitName(rawName).local;
      if (local == "entry") {
        if (feed.entries.size() >= kMaxListingsPerPage) {
          refuse("more than " + std::to_string(kMaxListingsPerPage) + " entries");
          return;
        }
        feed.entries.emplace_back();
        inEntry_ = true;
      } else if (local == "totalResults") {
        collect(totalText);
      } else if (local == "errorMessage") {
        collect(feed.error);
      }
    } else if (depth_ == 3 && inEntry_) {
      startEntryField(splitName(rawName), atts);
    }
  }

  void end() {
    if (depth_ == textDepth_) text_ = nullptr;
    if (depth_ == 2) inEntry_ = false;
    --depth_;
  }

  void characters(const XML_Char* s, int len) {
    if (text_ != nullptr && depth_ == textDepth_) text_->append(s, static_cast<size_t>(len));
  }

  // An entity declaration, internal or external, general or parameter: the reply is refused.
  void entityDeclared() { refuse("entity declarations are not accepted"); }

 private:
  void refuse(std::string why) {
    refusal = std::move(why);
    XML_StopParser(parser_, XML_FALSE);
  }

  // The character data directly inside the element just opened goes to target, which starts empty
  // (a repeated element keeps its last text).
  void collect(std::string& target) {
    target.clear();
    text_ = &target;
    textDepth_ = depth_;
  }

  void startEntryField(ElementName name, const XML_Char** atts) {
    SchEntry& e = feed.entries.back();
    const std::string_view n = name.local;
    if (name.ns != resultNs_) {
      // The Atom elements.
      if (n == "id") collect(e.id);
      if (n == "title") collect(e.title);
      if (n == "content") collect(e.content);
      // Only the last HTML alternate becomes the listing's address: no other link is kept.
      if (n == "link") {
        SchLink link{attribute(atts, "href"), attribute(atts, "rel"), attribute(atts, "type")};
        if (link.rel == "alternate" && link.type == "text/html") e.links.assign(1, std::move(link));
      }
      return;
    }
    if (n == "id") collect(e.telId);
    if (n == "name") collect(e.name);
    if (n == "firstname") collect(e.firstName);
    if (n == "occupation") collect(e.occupation);
    if (n == "street") collect(e.street);
    if (n == "streetno") collect(e.streetNo);
    if (n == "zip") collect(e.zip);
    if (n == "city") collect(e.city);
    if (n == "canton") collect(e.canton);
    if (n == "phone") collect(e.phone);
    if (n == "nopromo") collect(e.noPromo);
    if (n == "category" && e.categories.size() < kMaxCategories) collect(e.categories.emplace_back());
    if (n == "extra") {
      // The last e-mail and the last web site count; other kinds are not kept.
      std::string type = attribute(atts, "type");
      if (type != "email" && type != "website") return;
      auto same =
          std::find_if(e.extras.begin(), e.extras.end(), [&](const SchExtra& x) { return x.type == type; });
      if (same != e.extras.end()) e.extras.erase(same);
      e.extras.push_back({std::move(type), {}});
      collect(e.extras.back().value);
    }
  }

  XML_Parser parser_;
  std::string_view resultNs_;
  int depth_ = 0;
  bool inEntry_ = false;
  std::string* text_ = nullptr;  // where character data goes, while at textDepth_
  int textDepth_ = -1;
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts) {
  static_cast<FeedReader*>(data)->start(name, atts);
}
void XMLCALL onEnd(void* data, const XML_Char*) { static_cast<FeedReader*>(data)->end(); }
void XMLCALL onCharacters(void* data, const XML_Char* s, int len) {
  static_cast<FeedReader*>(data)->characters(s, len);
}
void XMLCALL onEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                          const XML_Char*, const XML_Char*, const XML_Char*) {
  static_cast<FeedReader*>(data)->entityDeclared();
}

// A decimal integer with an optional "-", white space around it allowed; empty text is 0.
std::optional<int64_t> integerOf(std::string_view text) {
  text = trimSpace(text);
  if (text.empty()) return 0;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

void replaceEvery(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
    out.append(text, from, at - from);
    out.append(with);
    from = at + what.size();
  }
  if (from == 0) return;
  out.append(text, from);
  text = std::move(out);
}

constexpr std::string_view kHidden = "***";

// text with the key hidden: the value of every "key" query field in it (however a library wrote
// the address out), then any other appearance of the key, raw or url-encoded.
std::string withoutKey(std::string_view text, std::string_view key) {
  if (key.empty()) return std::string(text);
  std::string out;
  size_t i = 0;
  for (size_t at = text.find("key="); at != std::string_view::npos; at = text.find("key=", i)) {
    const size_t value = at + 4;
    out.append(text.substr(i, value - i));
    if (at > 0 && (text[at - 1] == '?' || text[at - 1] == '&')) {
      size_t end = text.find_first_of("&#\"' \t\r\n", value);
      if (end == std::string_view::npos) end = text.size();
      if (end > value) out.append(kHidden);
      i = end;
    } else {
      i = value;
    }
  }
  out.append(text.substr(i));
  replaceEvery(out, key, kHidden);
  replaceEvery(out, queryEscape(key), kHidden);
  return out;
}

// The error with the key hidden in its message (and, for a block, in its reason and address);
// kind and block details stay. The client's errors name the address, which holds the key.
Error withoutKey(const Error& e, std::string_view key) {
  if (key.empty()) return e;
  switch (e.kind()) {
    case ErrorKind::kBlocked:
      if (const BlockInfo* b = e.block())
        return Error::blocked(withoutKey(b->reason, key), withoutKey(b->url, key));
      return e;
    case ErrorKind::kOwnAddress:
      return Error::ownAddress(withoutKey(e.message(), key));
    case ErrorKind::kProxy:
      return Error::proxy(withoutKey(e.message(), key));
    case ErrorKind::kFailed:
      return Error::failed(withoutKey(e.message(), key));
    case ErrorKind::kCancelled:
    case ErrorKind::kDeadline:
      break;
  }
  return e;
}

// The listing with the key hidden in every text: the interface was given the key and could
// repeat it anywhere in its reply, and listings are kept in the results file and exported.
void hideKey(Business& b, std::string_view key) {
  if (key.empty()) return;
  for (std::string* field : {&b.key, &b.name, &b.category, &b.street, &b.zip, &b.city, &b.region, &b.phone,
                             &b.email, &b.website, &b.url}) {
    if (field->find(key) != std::string::npos || field->find(queryEscape(key)) != std::string::npos) {
      *field = withoutKey(*field, key);
    }
  }
}

struct Patterns {
  const Pattern postcodeLine{R"re(^(\d{4})\s+(.+?)(?:\s+([A-Z]{2}))?$)re"};
  const Pattern phoneLine{R"re(^\*?\+?[\d\s]{9,}$)re"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

}  // namespace

Result<SchFeed> readSchFeed(std::string_view xml, std::string_view resultNs) {
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> owner(XML_ParserCreateNS(nullptr, kNsSep),
                                                                     XML_ParserFree);
  if (!owner) return Error::failed("XML reply: out of memory");
  XML_Parser p = owner.get();
  FeedReader reader(p, resultNs);
  XML_SetUserData(p, &reader);
  XML_SetElementHandler(p, onStart, onEnd);
  XML_SetCharacterDataHandler(p, onCharacters);
  // Entities are what an XML reply could use to reach outside (an external entity) or to grow
  // without bound (nested internal ones). The interface's replies declare none, so a declaration
  // of any kind refuses the reply. Expat never loads anything by itself: an outside DTD or entity
  // would need a handler, and none is installed.
  XML_SetEntityDeclHandler(p, onEntityDecl);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);

  size_t at = 0;
  for (;;) {
    const size_t n = std::min(kChunk, xml.size() - at);
    const bool last = at + n == xml.size();
    if (XML_Parse(p, xml.data() + at, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) == XML_STATUS_ERROR) {
      if (!reader.refusal.empty()) return Error::failed("XML reply: " + reader.refusal);
      return Error::failed(std::string("XML reply: ") + XML_ErrorString(XML_GetErrorCode(p)) + " (line " +
                           std::to_string(XML_GetCurrentLineNumber(p)) + ", column " +
                           std::to_string(XML_GetCurrentColumnNumber(p)) + ")");
    }
    at += n;
    if (last) break;
  }
  auto total = integerOf(reader.totalText);
  if (!total) return Error::failed("XML reply: \"totalResults\" is not an integer");
  reader.feed.total = *total;
  return std::move(reader.feed);
}

bool liechtensteinPostcode(std::string_view zip) {
  const int64_t n = decimalOrZero(zip);
  return n >= kFirstLiechtensteinPostcode && n <= kLastLiechtensteinPostcode;
}

SearchChOptions searchChOptions() {
  const Endpoints& e = endpoints();
  return {SiteOptions{e.chSearchch, processInputs()}, e.searchchNs, e.searchchBrand, e.searchchSite};
}

std::string SearchCH::searchURL(std::string_view keyword, std::string_view place, int64_t pos,
                                std::string_view key) const {
  Values fields = {{"firma", {"1"}},
                   {"lang", {"de"}},
                   {"maxnum", {std::to_string(kPageSize)}},
                   {"pos", {std::to_string(pos)}},
                   {"privat", {"0"}},
                   {"was", {std::string(keyword)}}};
  if (!key.empty()) fields["key"] = {std::string(key)};
  if (!place.empty()) fields["wo"] = {std::string(place)};
  return options_.site.base + "/tel/api/?" + encodeForm(fields);
}

std::pair<Business, bool> SearchCH::toBusiness(const SchEntry& e) const {
  Business b;
  std::string_view keyPart = e.telId;
  if (keyPart.empty()) {
    keyPart = e.id;
    if (keyPart.starts_with("urn:uuid:")) keyPart.remove_prefix(9);
  }
  b.key = ID() + ":" + std::string(keyPart);
  b.source = ID();
  b.country = Country();
  b.name = clean(e.title);
  std::string_view page;
  for (const SchLink& l : e.links) {
    if (l.rel == "alternate" && l.type == "text/html") page = l.href;
  }
  // A relative address is the reply's, so the interface's host comes first.
  b.url = siteAddress(options_.site.base, page);
  if (b.url.empty()) b.url = siteAddress(options_.listingSite, page);
  bool noPromo = trimSpace(e.noPromo) == "*";

  if (!e.zip.empty()) {
    b.street = std::string(trimSpace(e.street + " " + e.streetNo));
    b.zip = e.zip;
    b.city = e.city;
    b.region = e.canton;
    b.phone = e.phone;
    for (const std::string& c : e.categories) {
      if (!b.category.empty()) b.category += ", ";
      b.category += c;
    }
    for (const SchExtra& x : e.extras) {
      if (x.type == "email") b.email = std::string(trimSpace(x.value));
      if (x.type == "website") b.website = std::string(trimSpace(x.value));
    }
    return {std::move(b), noPromo};
  }

  const Patterns& p = patterns();
  const std::string_view content = e.content;
  size_t lineNo = 0;
  for (size_t start = 0; start <= content.size(); ++lineNo) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    const std::string_view line = trimSpace(content.substr(start, end - start));
    start = end + 1;
    if (lineNo == 0 || line.empty()) continue;  // the first line repeats the name
    if (b.zip.empty()) {
      if (auto m = p.postcodeLine.first(line)) {
        b.zip = std::string((*m)[1]);
        b.city = std::string((*m)[2]);
        b.region = std::string((*m)[3]);
        continue;
      }
    }
    if (p.phoneLine.found(line)) {
      std::string_view phone = line;
      if (phone.starts_with('*')) {
        noPromo = true;
        phone.remove_prefix(1);
      }
      if (b.phone.empty()) b.phone = std::string(phone);
      continue;
    }
    if (b.zip.empty() && b.street.empty()) b.street = std::string(line);
  }
  return {std::move(b), noPromo};
}

Status SearchCH::Search(Context& ctx, Client& client, const Query& query, Emitter& out) {
  const SwissSettings settings = options_.site.inputs.swissNow();
  std::string place(trimSpace(query.location));
  if (place.empty() && li_) place = "Liechtenstein";

  Handover handover(query, out);
  int64_t pos = 1;
  for (;;) {
    FetchResult r = client.Get(ctx, searchURL(query.keyword, place, pos, settings.key));
    if (!r.ok()) return withoutKey(*r.error, settings.key);
    auto feed = readSchFeed(r.response->body, options_.resultNs);
    if (!feed) return feed.error();
    if (!feed->error.empty()) {
      out.Log("error", {{"src", Name()}, {"err", withoutKey(feed->error, settings.key)}});
      return {};
    }
    if (feed->entries.empty()) break;
    for (const SchEntry& entry : feed->entries) {
      auto [b, noPromo] = toBusiness(entry);
      if (b.name.empty() || (noPromo && !settings.keepNoPromo) || liechtensteinPostcode(b.zip) != li_)
        continue;
      if (handover.full()) return {};
      hideKey(b, settings.key);
      if (!handover.offer(b)) return {};
    }
    handover.progress(feed->total);
    pos += static_cast<int64_t>(feed->entries.size());
    if (feed->total < pos) break;
  }
  handover.progress(handover.count());
  return {};
}

}  // namespace vnl
