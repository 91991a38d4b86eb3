// The text of an Overpass query: string literals, the tag-filter language of the keyword
// dictionary turned into clauses, the area a search looks in, and the one-line query itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vnl {

// s as a double-quoted string literal: a backslash before every '"' and '\'; \a \b \f \n \r \t
// \v for those control characters; other non-printable characters as \xNN (ASCII), \uNNNN or
// \UNNNNNNNN, and bytes that are not UTF-8 as \xNN; every printable character, non-ASCII ones
// included, as it is. Printable means a letter, mark, number, punctuation, symbol or the ASCII
// space. Whatever s holds, the literal ends at its own closing quote.
std::string quoteOverpass(std::string_view s);

// s with a backslash before every metacharacter of the regular-expression syntax,
// \ . + * ? ( ) | [ ] { } ^ $, so that the expression matches s literally.
std::string escapeRegexMeta(std::string_view s);

// Turns a tag filter ("amenity=restaurant&cuisine~pizza|shop=deli") into Overpass clauses, one
// per alternative (split at "|"); the conditions of an alternative (split at "&", trimmed, empty
// ones dropped) stand side by side in its clause:
//   key=value  -> ["key"="value"]      exact match
//   key~text   -> ["key"~"text",i]     case-insensitive regular expression
//   anything else (a bare key, a key with capitals, digits or "-") -> ["whole condition"]: the
//   tag must exist.
// Keys are lower-case letters, "_" and ":". Fails with "empty tag filter" when no clause results.
Result<std::vector<std::string>> overpassFilter(std::string_view filter);

// The clause for a keyword without tag filter: the element's name contains the keyword, any case,
// with every character (regular-expression metacharacters, "&", "|") taken literally.
std::string nameClause(std::string_view keyword);

// Where a search looks: an optional area statement and the scope every clause ends in.
struct OverpassArea {
  std::string statement;  // "area(id:N)->.a;", the country's boundary, or empty for a circle
  std::string scope;      // "(area.a)" or "(around:5000,LAT,LON)"; empty: the place is unknown

  bool operator==(const OverpassArea&) const = default;
};

// The whole country: its administrative boundary by ISO code (upper case).
OverpassArea countryArea(std::string_view country);

// The area of a geocoding reference: "area:N" gives the area numbered N, "around:LAT,LON" a circle
// of 5000 m around that point. Anything else gives the unknown place (empty scope).
OverpassArea areaFromReference(std::string_view reference);

// The one-line query: header with the server-side time-out, the area statement, every clause
// with its scope, and the output statement (centres and tags, quadtile order) asking for twice
// maxResults elements when maxResults > 0, for all otherwise.
std::string overpassQuery(const OverpassArea& area, const std::vector<std::string>& clauses,
                          int64_t maxResults);

}  // namespace vnl
