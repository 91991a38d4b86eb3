// Addresses: escaping of path segments and query components, url-encoded forms and queries,
// parsing and resolving. Every escape writes upper-case hexadecimal digits.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace vnl {

// Escapes s as one path segment: ASCII letters, digits and - _ . ~ $ & + : = @ stay; every other
// byte (a space, "/", each byte of a non-ASCII character) becomes "%" and two hex digits.
// "Köln" -> "K%C3%B6ln".
std::string pathEscape(std::string_view s);

// Escapes s for a query component or a form value: ASCII letters, digits and - _ . ~ stay, a
// space becomes "+", every other byte becomes "%" and two hex digits.
std::string queryEscape(std::string_view s);

// Reverses queryEscape: "+" becomes a space and "%XX" the byte XX. A "%" without two hex digits
// after it is an error.
Result<std::string> queryUnescape(std::string_view s);

// Form fields or query fields: name -> values, in the order the values were added.
using Values = std::map<std::string, std::vector<std::string>>;

// "name=value&..." with names in byte order (so upper-case names come first), each value of a name
// in its order, names and values through queryEscape. Empty text for no fields.
std::string encodeForm(const Values& fields);

// The same encoding for fields that a site expects in its own order: kept as given.
std::string encodeFieldsInOrder(const std::vector<std::pair<std::string, std::string>>& fields);

// Reads a query text ("a=1&b=x+y"). Pairs separated by "&"; a pair without "=" has an empty
// value; a pair that does not unescape, or holds a ";", is dropped.
Values parseQuery(std::string_view rawQuery);

// A parsed address. Path, query and fragment stay in their escaped form, as written, so that an
// address goes out exactly as the site wrote it.
struct Url {
  std::string scheme;         // lower case, without ":"; empty for a relative reference
  std::string userinfo;       // before "@", without it
  std::string host;           // host and optional ":port" as written; an IPv6 address in brackets
  std::string path;           // e.g. "/suche/k%C3%B6ln"
  std::string rawQuery;       // after "?", without it
  std::string fragment;       // after "#", without it
  bool hasAuthority = false;  // written with "//" (always true when host is not empty)
  bool forceQuery = false;    // a "?" with nothing after it

  // The host without port and without IPv6 brackets.
  std::string hostname() const;
  // The port after the host, or empty text.
  std::string port() const;
  bool isAbs() const { return !scheme.empty(); }

  // The address as text. Bytes that may not appear in an address (space, control characters,
  // non-ASCII bytes, and " < > \ ^ ` { | }) are escaped in path, query and fragment; everything
  // else stays as parsed.
  std::string str() const;

  // The query fields (see parseQuery).
  Values query() const { return parseQuery(rawQuery); }

  // Resolves ref against this address as a base (RFC 3986, section 5.2): "../b" against
  // "http://h/x/y/z" gives "http://h/x/b".
  Url resolve(const Url& ref) const;
};

// Parses an absolute address or a relative reference. Errors: a control character, a scheme
// without anything before ":", a first path segment with ":" in a relative reference, a port that
// is not a number, a bad character in the host, or a "%" without two hex digits in the path or
// fragment.
Result<Url> parseURL(std::string_view s);

// Parses both and resolves ref against base; the result as text.
Result<std::string> resolveURL(std::string_view base, std::string_view ref);

}  // namespace vnl
