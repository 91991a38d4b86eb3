/*
 * Reads schema.org JSON-LD out of result pages. forEachLdScript hands each ld+json script body to
 * a callback, ldGraph parses one and moves the elements of its "@graph" out, ldItemList turns an
 * ItemList element into pointers to its items, and ldBusiness and ldPostal copy a business and its
 * address into plain structs. The read helpers share one rule: an absent or null member succeeds
 * and leaves the target as it was, while a member of the wrong type fails with a "json-ld:" error
 * naming it. The item pointers point into the element given to ldItemList, so that element must
 * outlive them.
 */
#include "sources/jsonld.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/ascii.h"
#include "core/json_limits.h"
#include "dict/fold.h"
#include "sources/kit.h"

namespace vnl {
namespace {

using json = nlohmann::json;

// Nesting ldGraph accepts; a deeper script fails as "not JSON".
constexpr int kMaxDepth = 10000;

// For example, wrongType("url", "a text") gives: json-ld: "url" is not a text.
Error wrongType(const char* member, const char* want) {
  return Error::failed(std::string("json-ld: \"") + member + "\" is not " + want);
}

// The member's value, or nullptr when it is absent or null. object must be an object.
const json* member(const json& object, const char* name) {
  // Treating null as absent is what lets every reader accept "x": null like a missing "x".
  auto it = object.find(name);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Whether text is a number as JSON writes one: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view t) {
  // Accepts "-0.5e+3". Refuses "01" (the lone 0 leaves a digit unread), "1.", ".5", "+2" and the
  // empty text, because digits() must find at least one digit where it is called.
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < t.size() && isAsciiDigit(t[i])) ++i;
    return i > from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// A member that is a JSON number or a text holding one: nullptr when absent or null, an error
// for any other value.
Result<const json*> numberOrText(const json& object, const char* name) {
  // Only JSON-shaped numeric text passes, so " 4.5" or "4,5" is an error rather than a silent
  // zero.
  const json* v = member(object, name);
  if (v == nullptr || v->is_number()) return v;
  if (v->is_string() && isJsonNumber(v->get_ref<const std::string&>())) return v;
  return wrongType(name, "a number or a numeric text");
}

// A JSON number that is an integer fitting 64 bits.
bool integerOf(const json& v, int64_t& out) {
  // A float such as 3.0 is refused, and so is an unsigned value above INT64_MAX; out is untouched
  // whenever the result is false.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
    return true;
  }
  if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t{std::numeric_limits<int64_t>::max()}) {
    out = static_cast<int64_t>(v.get<uint64_t>());
    return true;
  }
  return false;
}

// Runs every reader in turn and gives the first failure.
template <class... Steps>
Status firstFailure(Steps&&... steps) {
  Status failure;
  ((failure ? void() : void(failure = steps())), ...);
  return failure;
}

}  // namespace

Status readText(const json& object, const char* name, std::string& out) {
  const json* v = member(object, name);
  if (v == nullptr) return {};
  if (!v->is_string()) return wrongType(name, "a text");
  // out changes only on success, so a default in the target survives an absent member.
  out = v->get<std::string>();
  return {};
}

Status readNumber(const json& object, const char* name, double& out) {
  const json* v = member(object, name);
  if (v == nullptr) return {};
  if (!v->is_number()) return wrongType(name, "a number");
  out = v->get<double>();
  return {};
}

Status readInteger(const json& object, const char* name, int64_t& out) {
  const json* v = member(object, name);
  // Unlike readIntegerOrText, a non-integral number such as 4.5 is an error here.
  if (v == nullptr || integerOf(*v, out)) return {};
  return wrongType(name, "an integer");
}

// Gives nullptr for an absent or null member, so callers must check for it before reading from the
// object.
Result<const json*> readObject(const json& object, const char* name) {
  const json* v = member(object, name);
  if (v != nullptr && !v->is_object()) return wrongType(name, "an object");
  return v;
}

Status readNumberOrText(const json& object, const char* name, double& out) {
  auto v = numberOrText(object, name);
  if (!v) return v.error();
  if (*v == nullptr) return {};
  double d = 0;
  if ((*v)->is_number()) {
    d = (*v)->get<double>();
  } else {
    const std::string& t = (*v)->get_ref<const std::string&>();
    // Text that passed isJsonNumber but overflows a double, such as "1e999", makes from_chars
    // report out of range; the reader then succeeds and out is left unchanged.
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (ec != std::errc() || end != t.data() + t.size()) return {};
  }
  if (std::isfinite(d)) out = d;
  return {};
}

Status readIntegerOrText(const json& object, const char* name, int64_t& out) {
  auto v = numberOrText(object, name);
  if (!v) return v.error();
  if (*v == nullptr) return {};
  if ((*v)->is_number()) {
    // A number that integerOf refuses (4.5, or a huge unsigned value) leaves out unchanged but
    // still succeeds.
    integerOf(**v, out);
    return {};
  }
  // A well-formed text with a fraction or an exponent stops the integer reading before its end.
  const std::string& t = (*v)->get_ref<const std::string&>();
  int64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // "-3" is read; "12.5" stops at the '.' and "1e2" at the 'e', so out keeps its value, as it does
  // for text beyond the 64-bit range.
  if (ec == std::errc() && end == t.data() + t.size()) out = n;
  return {};
}

// A single text gives a one-element list. An array with any element that is not text gives an
// empty list, as does any other value.
std::vector<std::string> strOrList(const json& value) {
  if (value.is_string()) return {value.get<std::string>()};
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  out.reserve(value.size());
  for (const auto& e : value) {
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

Result<LdPostal> ldPostal(const json& v) {
  LdPostal p;
  // A null address reads as an empty one; members are read in order and the first wrongly typed
  // one decides the error.
  if (v.is_null()) return p;
  if (!v.is_object()) return Error::failed("json-ld: an address is not an object");
  if (Status s = firstFailure([&] { return readText(v, "streetAddress", p.street); },
                              [&] { return readText(v, "postalCode", p.zip); },
                              [&] { return readText(v, "addressLocality", p.city); },
                              [&] { return readText(v, "addressRegion", p.region); },
                              [&] { return readText(v, "addressCountry", p.country); })) {
    return *s;
  }
  return p;
}

Result<LdBusiness> ldBusiness(const json& v) {
  LdBusiness b;
  if (v.is_null()) return b;
  if (!v.is_object()) return Error::failed("json-ld: a business is not an object");
  // Kept as raw JSON of any type; schemaTypeLabel and firstSameAs interpret them later.
  if (const json* t = member(v, "@type")) b.type = *t;
  if (const json* s = member(v, "sameAs")) b.sameAs = *s;
  if (Status s = firstFailure(
          [&] { return readText(v, "@id", b.id); }, [&] { return readText(v, "name", b.name); },
          [&] { return readText(v, "url", b.url); }, [&] { return readText(v, "telephone", b.telephone); },
          [&] { return readText(v, "email", b.email); })) {
    return *s;
  }
  if (const json* address = member(v, "address")) {
    auto p = ldPostal(*address);
    if (!p) return p.error();
    b.address = std::move(p).value();
  }
  // Without "geo" the coordinates keep the struct's defaults; "aggregateRating" works the same
  // way.
  auto geo = readObject(v, "geo");
  if (!geo) return geo.error();
  if (*geo != nullptr) {
    if (Status s = firstFailure([&] { return readNumber(**geo, "latitude", b.latitude); },
                                [&] { return readNumber(**geo, "longitude", b.longitude); })) {
      return *s;
    }
  }
  auto rating = readObject(v, "aggregateRating");
  if (!rating) return rating.error();
  if (*rating != nullptr) {
    if (Status s = firstFailure([&] { return readNumber(**rating, "ratingValue", b.ratingValue); },
                                [&] { return readInteger(**rating, "ratingCount", b.ratingCount); })) {
      return *s;
    }
  }
  return b;
}

Result<std::vector<const json*>> ldItemList(const json& element) {
  // Entries without "item", and null entries, keep their place as this null value, which
  // ldBusiness reads as an empty business.
  static const json kNone;
  if (!element.is_object()) return Error::failed("json-ld: a list is not an object");
  std::string type;
  if (Status s = readText(element, "@type", type)) return *s;
  if (type != "ItemList") return Error::failed("json-ld: not an item list");
  std::vector<const json*> items;
  const json* entries = member(element, "itemListElement");
  if (entries == nullptr) return items;
  if (!entries->is_array()) return wrongType("itemListElement", "a list");
  // At most kMaxListingsPerPage + 1 items are collected, one past the maximum so a caller can see
  // the page overflowed. Entries after that are never looked at, so a malformed one there causes
  // no error.
  items.reserve(std::min(entries->size(), kMaxListingsPerPage + 1));
  for (const json& entry : *entries) {
    if (items.size() > kMaxListingsPerPage) break;
    if (entry.is_object()) {
      auto item = entry.find("item");
      items.push_back(item == entry.end() ? &kNone : &*item);
    } else if (entry.is_null()) {
      items.push_back(&kNone);
    } else {
      return Error::failed("json-ld: a list entry is not an object");
    }
  }
  return items;
}

Result<std::vector<json>> ldGraph(std::string_view script) {
  // Nesting beyond any real document, or a tree out of all proportion to the script, fails it like
  // text that is not JSON. The tree may take the script's size plus 8 MiB: the items read from it
  // copy parts of it again.
  auto parsed = parseJSONWithin(script, kMaxDepth, script.size() + (size_t{8} << 20));
  // The parser's own message is dropped; every parse failure reads "json-ld: not JSON".
  if (!parsed) return Error::failed("json-ld: not JSON");
  json& v = *parsed;
  if (!v.is_object()) return Error::failed("json-ld: not an object");
  std::vector<json> out;
  auto graph = v.find("@graph");
  if (graph == v.end() || graph->is_null()) return out;
  if (!graph->is_array()) return wrongType("@graph", "a list");
  out.reserve(graph->size());
  // Elements are moved out of the parsed tree, which is discarded on return.
  for (json& element : *graph) out.push_back(std::move(element));
  return out;
}

void forEachLdScript(std::string_view page, const std::function<void(std::string_view)>& fn) {
  // The type attribute must come first and be written exactly as shown. Further attributes may
  // follow, and each body ends at the first "</script>" after it.
  static const Pattern script(R"re((?s)<script type="application/ld\+json"[^>]*>(.*?)</script>)re",
                              R"(<script type="application/ld+json")");
  script.forEach(page, [&](const Pattern::Groups& g) {
    fn(g[1]);
    return true;
  });
}

// Only the last entry of a type list counts, and only when it is text. Generic types give an empty
// label. "RoofingContractor" becomes "Roofing Contractor" and then "Roofing contractor". A run of
// capitals gets no spaces: "HVACBusiness" becomes "Hvacbusiness".
std::string schemaTypeLabel(const json& type) {
  std::string t;
  if (type.is_string()) {
    t = type.get<std::string>();
  } else if (type.is_array() && !type.empty() && type.back().is_string()) {
    t = type.back().get<std::string>();
  }
  if (t.empty() || t == "LocalBusiness" || t == "Organization") return {};
  std::string spaced;
  spaced.reserve(t.size() + 8);
  for (size_t i = 0; i < t.size(); ++i) {
    spaced += t[i];
    if (i + 1 < t.size() && t[i] >= 'a' && t[i] <= 'z' && t[i + 1] >= 'A' && t[i + 1] <= 'Z') spaced += ' ';
  }
  // The first character stays as it is (whole, when it is not ASCII); the rest is lower-cased.
  size_t first = 1;
  while (first < spaced.size() && (static_cast<unsigned char>(spaced[first]) & 0xC0) == 0x80) ++first;
  return spaced.substr(0, first) + lowerCase(std::string_view(spaced).substr(first));
}

std::string firstSameAs(const json& sameAs) {
  // A single text is returned as it is, even when it names one of the social sites excluded below.
  if (sameAs.is_string()) return sameAs.get<std::string>();
  if (!sameAs.is_array()) return {};
  for (const auto& e : sameAs) {
    if (!e.is_string()) continue;
    const std::string& s = e.get_ref<const std::string&>();
    // Returns the first text entry containing none of these three site names; entries that are not
    // text are passed over.
    if (s.find("facebook.") == std::string::npos && s.find("instagram.") == std::string::npos &&
        s.find("linkedin.") == std::string::npos) {
      return s;
    }
  }
  return {};
}

}  // namespace vnl
