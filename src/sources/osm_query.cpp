#include "sources/osm_query.h"

#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <limits>

#include "core/text.h"

namespace vnl {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

bool isPrintable(UChar32 c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

// Splits s at every sep.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    size_t end = s.find(sep, start);
    if (end == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

std::string quoteOverpass(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {  // not UTF-8: one escape per byte, then go on with the next byte
      out += "\\x";
      appendHex(out, bytes[start], 2);
      i = start + 1;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (isPrintable(c)) {
      out.append(s.substr(start, i - start));
    } else {
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x80) {
            out += "\\x";
            appendHex(out, c, 2);
          } else if (c < 0x10000) {
            out += "\\u";
            appendHex(out, c, 4);
          } else {
            out += "\\U";
            appendHex(out, c, 8);
          }
      }
    }
  }
  out += '"';
  return out;
}

std::string escapeRegexMeta(std::string_view s) {
  static constexpr std::string_view kMeta = "\\.+*?()|[]{}^$";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (kMeta.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

Result<std::vector<std::string>> overpassFilter(std::string_view filter) {
  static const RE2 kCondition("^([a-z_:]+)(=|~)(.+)$");
  std::vector<std::string> clauses;
  for (std::string_view alternative : split(filter, '|')) {
    std::string clause;
    for (std::string_view part : split(alternative, '&')) {
      std::string_view condition = trimSpace(part);
      if (condition.empty()) continue;
      std::string key, op, value;
      if (!RE2::PartialMatch(condition, kCondition, &key, &op, &value)) {
        clause += "[" + quoteOverpass(condition) + "]";
      } else if (op == "=") {
        clause += "[" + quoteOverpass(key) + "=" + quoteOverpass(value) + "]";
      } else {
        clause += "[" + quoteOverpass(key) + "~" + quoteOverpass(value) + ",i]";
      }
    }
    if (!clause.empty()) clauses.push_back(std::move(clause));
  }
  if (clauses.empty()) return Error::failed("empty tag filter");
  return clauses;
}

std::string nameClause(std::string_view keyword) {
  return "[\"name\"~" + quoteOverpass(escapeRegexMeta(keyword)) + ",i]";
}

OverpassArea countryArea(std::string_view country) {
  return {"area[\"ISO3166-1\"=" + quoteOverpass(country) + "][\"boundary\"=\"administrative\"]->.a;",
          "(area.a)"};
}

OverpassArea areaFromReference(std::string_view reference) {
  if (reference.starts_with("area:")) {
    return {"area(id:" + std::string(reference.substr(5)) + ")->.a;", "(area.a)"};
  }
  if (reference.starts_with("around:")) return {"", "(around:5000," + std::string(reference.substr(7)) + ")"};
  return {};
}

std::string overpassQuery(const OverpassArea& area, const std::vector<std::string>& clauses,
                          int64_t maxResults) {
  std::string q = "[out:json][timeout:90];";
  q += area.statement;
  q += '(';
  for (const auto& clause : clauses) {
    q += "nwr";
    q += clause;
    q += area.scope;
    q += ';';
  }
  q += ");out center tags qt";
  if (maxResults > 0) {
    // Twice the maximum, so that unnamed elements (dropped later) leave room for named ones.
    int64_t limit = maxResults > std::numeric_limits<int64_t>::max() / 2 ? std::numeric_limits<int64_t>::max()
                                                                         : maxResults * 2;
    q += ' ';
    q += std::to_string(limit);
  }
  q += ';';
  return q;
}

}  // namespace vnl
