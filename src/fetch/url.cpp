#include "fetch/url.h"

#include <cstring>

#include "core/ascii.h"
namespace vnl {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool isUnreserved(unsigned char c) {
  return isAsciiAlnum(static_cast<char>(c)) || c == '-' || c == '_' || c == '.' || c == '~';
}

void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Bytes that never appear unescaped in an address that goes out on the wire.
bool mustEscapeOnWire(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c) != nullptr;
}

std::string escapeForWire(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (mustEscapeOnWire(c)) {
      appendEscaped(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Error parseError(std::string_view s, std::string_view why) {
  return Error::failed("parse \"" + std::string(s) + "\": " + std::string(why));
}

// First "%" in s that is not followed by two hex digits, or npos.
size_t badEscape(std::string_view s) {
  for (size_t i = s.find('%'); i != std::string_view::npos; i = s.find('%', i + 1)) {
    if (i + 2 >= s.size() || hexDigitValue(s[i + 1]) < 0 || hexDigitValue(s[i + 2]) < 0) return i;
  }
  return std::string_view::npos;
}

Status checkEscapes(std::string_view whole, std::string_view part) {
  size_t i = badEscape(part);
  if (i == std::string_view::npos) return std::nullopt;
  return parseError(whole, "invalid URL escape \"" + std::string(part.substr(i, 3)) + "\"");
}

bool validHostByte(unsigned char c) {
  return isUnreserved(c) || c >= 0x80 || std::strchr("!$&'()*+,;=:[]<>\"%", c) != nullptr;
}

// Checks host[:port] as written after "//" and before the path.
Status checkHost(std::string_view whole, std::string_view host) {
  std::string_view port;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return parseError(whole, "missing ']' in host");
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && after[0] != ':') {
      return parseError(whole, "invalid port \"" + std::string(after) + "\" after host");
    }
    port = after;
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
  }
  for (size_t i = 1; i < port.size(); ++i) {
    if (port[i] < '0' || port[i] > '9') {
      return parseError(whole, "invalid port \"" + std::string(port) + "\" after host");
    }
  }
  for (unsigned char c : host) {
    if (!validHostByte(c)) {
      return parseError(whole,
                        "invalid character \"" + std::string(1, static_cast<char>(c)) + "\" in host name");
    }
  }
  if (badEscape(host) != std::string_view::npos) return parseError(whole, "invalid URL escape in host");
  return std::nullopt;
}

// RFC 3986, section 5.2.4.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  auto dropLastSegment = [&out] {
    size_t slash = out.rfind('/');
    out.resize(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      dropLastSegment();
    } else if (in == "/..") {
      in = "/";
      dropLastSegment();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

bool hasAuthorityPart(const Url& u) { return u.hasAuthority || !u.host.empty(); }

}  // namespace

std::string pathEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (isUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@') {
      out += static_cast<char>(c);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string queryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

Result<std::string> queryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      int hi = i + 2 < s.size() ? hexDigitValue(s[i + 1]) : -1;
      int lo = hi >= 0 ? hexDigitValue(s[i + 2]) : -1;
      if (lo < 0) {
        return Error::failed("invalid URL escape \"" + std::string(s.substr(i, 3)) + "\"");
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string encodeForm(const Values& fields) {
  std::string out;
  for (const auto& [name, values] : fields) {
    std::string key = queryEscape(name);
    for (const auto& v : values) {
      if (!out.empty()) out += '&';
      out += key;
      out += '=';
      out += queryEscape(v);
    }
  }
  return out;
}

std::string encodeFieldsInOrder(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += queryEscape(name);
    out += '=';
    out += queryEscape(value);
  }
  return out;
}

Values parseQuery(std::string_view rawQuery) {
  Values out;
  while (!rawQuery.empty()) {
    size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto name = queryUnescape(pair.substr(0, eq));
    auto value = queryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!name || !value) continue;
    out[std::move(*name)].push_back(std::move(*value));
  }
  return out;
}

std::string Url::hostname() const {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    return host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return host.substr(0, host.rfind(':'));
}

std::string Url::port() const {
  size_t colon = host.rfind(':');
  if (colon == std::string::npos) return "";
  if (!host.empty() && host[0] == '[' && host.find(']') > colon) return "";
  return host.substr(colon + 1);
}

std::string Url::str() const {
  // Appended piece by piece: "?" + std::string temporaries trip a false -Wrestrict of GCC 12 at -O3.
  std::string out;
  if (!scheme.empty()) {
    out += scheme;
    out += ':';
  }
  if (hasAuthorityPart(*this)) {
    out += "//";
    if (!userinfo.empty()) {
      out += userinfo;
      out += '@';
    }
    out += host;
    if (!path.empty() && path[0] != '/') out += '/';
  } else if (path.starts_with("//")) {
    // Without an authority such a path would be read back as one ("http:" + "//evil.example/x"):
    // "/." keeps it a path, the same after dot segments are removed.
    out += "/.";
  }
  out += escapeForWire(path);
  if (forceQuery || !rawQuery.empty()) {
    out += '?';
    out += escapeForWire(rawQuery);
  }
  if (!fragment.empty()) {
    out += '#';
    out += escapeForWire(fragment);
  }
  return out;
}

Url Url::resolve(const Url& ref) const {
  Url t;
  if (!ref.scheme.empty()) {
    t = ref;
    t.path = removeDotSegments(ref.path);
    return t;
  }
  if (hasAuthorityPart(ref)) {
    t = ref;
    t.path = removeDotSegments(ref.path);
  } else {
    t.userinfo = userinfo;
    t.host = host;
    t.hasAuthority = hasAuthority;
    if (ref.path.empty()) {
      t.path = path;
      bool refHasQuery = ref.forceQuery || !ref.rawQuery.empty();
      t.rawQuery = refHasQuery ? ref.rawQuery : rawQuery;
      t.forceQuery = refHasQuery ? ref.forceQuery : forceQuery;
    } else {
      if (ref.path[0] == '/') {
        t.path = removeDotSegments(ref.path);
      } else if (hasAuthorityPart(*this) && path.empty()) {
        t.path = removeDotSegments("/" + ref.path);
      } else {
        size_t slash = path.rfind('/');
        std::string merged = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + ref.path;
        t.path = removeDotSegments(merged);
      }
      t.rawQuery = ref.rawQuery;
      t.forceQuery = ref.forceQuery;
    }
  }
  t.scheme = scheme;
  t.fragment = ref.fragment;
  return t;
}

Result<Url> parseURL(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return parseError(s, "invalid control character in URL");
  }
  Url u;
  std::string_view rest = s;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    if (auto e = checkEscapes(s, u.fragment)) return *e;
  }

  // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    unsigned char c = rest[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) continue;
    if (c == ':') {
      if (i == 0) return parseError(s, "missing protocol scheme");
      u.scheme = rest.substr(0, i);
      u.scheme = asciiLower(u.scheme);
      rest.remove_prefix(i + 1);
    }
    break;
  }

  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = rest.substr(q + 1);
    u.forceQuery = u.rawQuery.empty();
    rest = rest.substr(0, q);
  }

  if (u.scheme.empty() && !rest.starts_with('/')) {
    size_t colon = rest.find(':');
    if (colon != std::string_view::npos && colon < rest.find('/')) {
      return parseError(s, "first path segment in URL cannot contain colon");
    }
  }

  if (rest.starts_with("//") && (!u.scheme.empty() || !rest.starts_with("///"))) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    u.hasAuthority = true;
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      u.userinfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
    }
    if (auto e = checkHost(s, authority)) return *e;
    u.host = authority;
  }

  if (auto e = checkEscapes(s, rest)) return *e;
  u.path = rest;
  return u;
}

Result<std::string> resolveURL(std::string_view base, std::string_view ref) {
  auto b = parseURL(base);
  if (!b) return b.error();
  auto r = parseURL(ref);
  if (!r) return r.error();
  return b->resolve(*r).str();
}

}  // namespace vnl
