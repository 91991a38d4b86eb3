#include "core/text.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/ascii.h"
namespace vnl {
namespace {

struct Entity {
  std::string_view name;
  std::string_view value;
};

constexpr Entity kEntities[] = {
#include "core/html_entities_table.inc"
};

// Longest name that the standard accepts without a final ';' ("frac34", "middot", ...).
constexpr size_t kLongestBareEntity = 6;

const std::string_view* findEntity(std::string_view name) {
  auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                             [](const Entity& e, std::string_view n) { return e.name < n; });
  if (it == std::end(kEntities) || it->name != name) return nullptr;
  return &it->value;
}

// Windows-1252 meanings of the C1 range, which the HTML standard substitutes in numeric references.
constexpr char32_t kC1Replacements[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Decodes the reference that starts with '&' at s[0]. Appends the result and returns the number of
// bytes consumed, or 0 when s does not start with a reference.
size_t decodeReference(std::string_view s, std::string& out) {
  if (s.size() < 2) return 0;
  if (s[1] == '#') {
    size_t i = 2;
    bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
    if (hex) ++i;
    size_t digits = i;
    uint32_t cp = 0;
    for (; i < s.size(); ++i) {
      int d = hex ? hexDigitValue(s[i]) : (isAsciiDigit(s[i]) ? s[i] - '0' : -1);
      if (d < 0) break;
      cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      if (cp > 0x10FFFF) cp = 0x110000;  // stays out of range without overflowing
    }
    if (i == digits) return 0;
    if (i < s.size() && s[i] == ';') ++i;
    char32_t c = cp;
    if (cp >= 0x80 && cp <= 0x9F) {
      c = kC1Replacements[cp - 0x80];
    } else if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      c = 0xFFFD;
    }
    appendUTF8(out, c);
    return i;
  }
  size_t i = 1;
  while (i < s.size() && isAsciiAlnum(s[i])) ++i;
  if (i == 1) return 0;
  if (i < s.size() && s[i] == ';') {
    if (const auto* v = findEntity(s.substr(1, i))) {
      out += *v;
      return i + 1;
    }
  }
  // Legacy references without ';': the longest known prefix wins ("&notit" -> "¬it").
  size_t maxLen = std::min(i - 1, kLongestBareEntity);
  for (size_t n = maxLen; n > 1; --n) {
    if (const auto* v = findEntity(s.substr(1, n))) {
      out += *v;
      return 1 + n;
    }
  }
  return 0;
}

// Decodes one UTF-8 character at s[i]; returns its length (1 for an invalid byte, read as-is).
size_t decodeUTF8(std::string_view s, size_t i, char32_t& c) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80                ? 1
             : b >= 0xC2 && b < 0xE0 ? 2
             : b >= 0xE0 && b < 0xF0 ? 3
             : b >= 0xF0 && b < 0xF5 ? 4
                                     : 0;
  if (n <= 1 || i + n > s.size()) {
    c = b;
    return 1;
  }
  char32_t v = b & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) {
    unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) {
      c = b;
      return 1;
    }
    v = (v << 6) | (t & 0x3F);
  }
  c = v;
  return n;
}

}  // namespace

std::string htmlUnescape(std::string_view s) {
  std::string out;
  size_t amp = s.find('&');
  if (amp == std::string_view::npos) return std::string(s);
  out.reserve(s.size());
  size_t pos = 0;
  while (amp != std::string_view::npos) {
    out.append(s.data() + pos, amp - pos);
    size_t used = decodeReference(s.substr(amp), out);
    if (used == 0) {
      out += '&';
      used = 1;
    }
    pos = amp + used;
    amp = s.find('&', pos);
  }
  out.append(s.data() + pos, s.size() - pos);
  return out;
}

bool isSpaceRune(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

size_t spaceAt(std::string_view s, size_t i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return isSpaceRune(b) ? 1 : 0;
  if (b != 0xC2 && b != 0xE1 && b != 0xE2 && b != 0xE3) return 0;  // no space starts otherwise
  char32_t c;
  size_t n = decodeUTF8(s, i, c);
  return n > 1 && isSpaceRune(c) ? n : 0;
}

std::string_view trimSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t n = spaceAt(s, b);
    if (n == 0) break;
    b += n;
  }
  size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last character.
    size_t k = e - 1;
    while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && e - k < 4) --k;
    size_t n = spaceAt(s, k);
    if (n == 0 || k + n != e) break;
    e = k;
  }
  return s.substr(b, e - b);
}

std::string clean(std::string_view s) {
  std::string decoded = htmlUnescape(s);
  std::string out;
  out.reserve(decoded.size());
  bool pendingSpace = false;
  for (size_t i = 0; i < decoded.size();) {
    size_t n = spaceAt(decoded, i);
    if (n > 0) {
      pendingSpace = !out.empty();
      i += n;
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out += decoded[i++];
  }
  return out;
}

char* writeUTF8(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

void appendUTF8(std::string& out, char32_t c) {
  char buf[4];
  out.append(buf, writeUTF8(buf, c));
}

}  // namespace vnl
