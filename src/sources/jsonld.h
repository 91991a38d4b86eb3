// Readers of the JSON-LD structured data that directory pages carry in
// <script type="application/ld+json"> elements. Decoding is strict about shapes: a member of
// another type than the one named here fails the whole value it belongs to (a null counts as
// absent), so one wrongly typed item fails the list that holds it. Other members are ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vnl {

// A postal address ("streetAddress", "postalCode", "addressLocality", "addressRegion",
// "addressCountry"; all texts).
struct LdPostal {
  std::string street;
  std::string zip;
  std::string city;
  std::string region;
  std::string country;
};

// One business item.
struct LdBusiness {
  nlohmann::json type;  // "@type": any value (a text or a list)
  std::string id;       // "@id"
  std::string name;
  std::string url;
  std::string telephone;
  std::string email;
  nlohmann::json sameAs;  // any value (a text or a list)
  LdPostal address;
  double latitude = 0;      // "geo": {"latitude": number, ...}
  double longitude = 0;     // "geo": {..., "longitude": number}
  double ratingValue = 0;   // "aggregateRating": {"ratingValue": number, ...}
  int64_t ratingCount = 0;  // "aggregateRating": {..., "ratingCount": integer}
};

Result<LdPostal> ldPostal(const nlohmann::json& v);
Result<LdBusiness> ldBusiness(const nlohmann::json& v);

// The "item" of every entry of a "@graph" element that is an item list: an object whose "@type" is
// the text "ItemList" and whose "itemListElement" is a list of objects, each holding one "item".
// The items are left undecoded, in list order; an entry without one (or a null entry) gives null.
// An error for anything else, so that one entry of the wrong shape drops the whole list.
// At most kMaxListingsPerPage + 1 items: the rest of a longer list is not read. The items point into
// element.
Result<std::vector<const nlohmann::json*>> ldItemList(const nlohmann::json& element);

// The items of ldItemList(element), each decoded by read (returning a Result); the first item that
// read refuses drops the whole list.
template <typename Item, typename Read>
Result<std::vector<Item>> ldItems(const nlohmann::json& element, Read read) {
  auto entries = ldItemList(element);
  if (!entries) return entries.error();
  std::vector<Item> items;
  items.reserve(entries->size());
  for (const nlohmann::json* entry : *entries) {
    auto item = read(*entry);
    if (!item) return item.error();
    items.push_back(std::move(item).value());
  }
  return items;
}

// The elements of the "@graph" list of a JSON-LD script's text, each still undecoded. An error for
// text that is not JSON or not an object, or a "@graph" that is not a list.
Result<std::vector<nlohmann::json>> ldGraph(std::string_view script);

// Calls fn with the text of every JSON-LD script element of a page, in page order.
void forEachLdScript(std::string_view page, const std::function<void(std::string_view)>& fn);

// A category from a "@type": a text as it is, a list's last element when that is a text;
// "LocalBusiness", "Organization" and anything else give empty text. Words are split where a
// lower-case letter meets an upper-case one, and all but the first character lower-cased:
// "HomeAndConstructionBusiness" -> "Home and construction business".
std::string schemaTypeLabel(const nlohmann::json& type);

// The company's own web address from "sameAs": a text as it is; from a list the first text that
// is not a Facebook, Instagram or LinkedIn address; otherwise empty text.
std::string firstSameAs(const nlohmann::json& sameAs);

// Strict member readers, shared by the JSON-LD readers and by adapters that decode records of
// their own. Each sets out from a member of the right type, leaves it alone when the member is
// absent or null, and fails when the member has another type. readInteger takes only integers
// (no fraction or exponent) that fit 64 bits.
Status readText(const nlohmann::json& object, const char* member, std::string& out);
Status readNumber(const nlohmann::json& object, const char* member, double& out);
Status readInteger(const nlohmann::json& object, const char* member, int64_t& out);
// An object member: nullptr when absent or null, an error when it has another type.
Result<const nlohmann::json*> readObject(const nlohmann::json& object, const char* member);

// Looser number readers for sites that write a number either as a JSON number or as a text
// holding one, written the way JSON writes numbers ("4.5", "-3", "2e1"; not "", " 4" or "4,5").
// Absent or null leaves out alone; another type, or a text that is not such a number, fails like
// the strict readers. A number that is well-formed but cannot be taken leaves out alone too:
// beyond the range of a double for readNumberOrText; a fraction, an exponent or more than 64 bits
// for readIntegerOrText.
Status readNumberOrText(const nlohmann::json& object, const char* member, double& out);
Status readIntegerOrText(const nlohmann::json& object, const char* member, int64_t& out);

// The texts of a value that is either one text or a list of texts: a text gives a list of itself,
// a list of texts gives its texts in order, anything else (a list holding another type included)
// gives an empty list.
std::vector<std::string> strOrList(const nlohmann::json& value);

}  // namespace vnl
