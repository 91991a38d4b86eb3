#include "core/filter_fold.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include "core/text.h"

namespace vnl {
namespace {

// ECMAScript's WhiteSpace and LineTerminator: what String.prototype.trim removes. Not the
// program's isSpaceRune: that one takes U+0085 and leaves U+FEFF.
bool trimmedByScript(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool isASCII(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// ASCII has no decomposition, no mark and no "ß": lower-casing A-Z and trimming is all.
std::string foldASCII(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && trimmedByScript(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && trimmedByScript(static_cast<unsigned char>(s[e - 1]))) --e;
  std::string out(s.substr(b, e - b));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string filterFold(std::string_view s) {
  if (isASCII(s)) return foldASCII(s);

  // fromUTF8 turns invalid bytes into U+FFFD. The root locale keeps the lower-casing
  // language-neutral, as the script's toLowerCase is (no Turkish dotless i); the final-sigma rule
  // is part of full lower-casing in every locale, in ICU as in the script.
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  UErrorCode status = U_ZERO_ERROR;
  // NFD's data is built into ICU's common library (as NFC's is): no data file is read.
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString decomposed;
  if (U_SUCCESS(status)) decomposed = nfd->normalize(u, status);
  if (U_FAILURE(status)) decomposed = u;  // cannot happen with the built-in data

  // Marks are removed before the trim, so a mark between white space and the text does not stop
  // the trim: skip both at the ends. Every character either test takes is one UTF-16 unit.
  auto dropped = [](char16_t c) { return (c >= 0x300 && c <= 0x36F) || trimmedByScript(c); };
  int32_t b = 0, e = decomposed.length();
  while (b < e && dropped(decomposed.charAt(b))) ++b;
  while (e > b && dropped(decomposed.charAt(e - 1))) --e;

  std::string out;
  out.reserve(s.size() + 8);
  for (int32_t i = b; i < e;) {
    const UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    if (c >= 0x300 && c <= 0x36F) continue;
    if (c == 0xDF) {
      out += "ss";
      continue;
    }
    appendUTF8(out, static_cast<char32_t>(c));
  }
  return out;
}

}  // namespace vnl
