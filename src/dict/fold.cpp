#include "dict/fold.h"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include "core/ascii.h"
#include "core/text.h"

namespace vnl {
namespace {

// The replacement of a lower-case letter, or nullptr when the letter stays.
const char* replacement(char32_t c) {
  switch (c) {
    case U'é':
    case U'è':
    case U'ê':
    case U'ë':
      return "e";
    case U'à':
    case U'â':
    case U'á':
      return "a";
    case U'ä':
      return "ae";
    case U'ö':
      return "oe";
    case U'ó':
    case U'ô':
      return "o";
    case U'ü':
      return "ue";
    case U'ú':
    case U'ù':
    case U'û':
      return "u";
    case U'ß':
      return "ss";
    case U'ç':
      return "c";
    case U'í':
    case U'î':
    case U'ï':
      return "i";
    case U'ñ':
      return "n";
    default:
      return nullptr;
  }
}

bool isASCII(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Full lower-casing. fromUTF8 turns invalid bytes into U+FFFD. The root locale keeps the mapping
// language-neutral (no Turkish dotless i); the final-sigma rule is part of full lower-casing in
// every locale.
icu::UnicodeString lowered(std::string_view s) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  return u;
}

}  // namespace

std::string foldKey(std::string_view s) {
  // Most keywords and many table words are plain ASCII: full case mapping of ASCII is the ASCII
  // mapping and none of the replaced letters can occur, so ICU is not needed for them.
  if (isASCII(s)) return asciiLower(trimSpace(s));

  icu::UnicodeString u = lowered(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    i += U16_LENGTH(c);
    if (const char* r = replacement(static_cast<char32_t>(c))) {
      out += r;
    } else {
      appendUTF8(out, static_cast<char32_t>(c));
    }
  }
  std::string_view trimmed = trimSpace(out);
  if (trimmed.size() == out.size()) return out;
  return std::string(trimmed);
}

std::string lowerCase(std::string_view s) {
  if (isASCII(s)) return asciiLower(s);
  std::string out;
  lowered(s).toUTF8String(out);
  return out;
}

}  // namespace vnl
