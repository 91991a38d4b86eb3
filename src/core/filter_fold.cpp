#include "core/filter_fold.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <vector>

#include "core/text.h"

namespace vnl {
namespace {

// ECMAScript's WhiteSpace and LineTerminator: what String.prototype.trim removes. The program's
// isSpaceRune but for U+0085, which the script keeps, and with U+FEFF, which it removes.
bool trimmedByScript(char32_t c) { return c == 0xFEFF || (c != 0x85 && isSpaceRune(c)); }

bool removedMark(char32_t c) { return c >= 0x300 && c <= 0x36F; }

// Lower-casing, NFD and the removal of the marks, for the whole of u, trim aside.
icu::UnicodeString lowerDecomposed(icu::UnicodeString u) {
  // The root locale keeps the lower-casing language-neutral, as the script's toLowerCase is (no
  // Turkish dotless i); the final-sigma rule is part of full lower-casing in every locale, in ICU
  // as in the script.
  u.toLower(icu::Locale::getRoot());
  UErrorCode status = U_ZERO_ERROR;
  // NFD's data is built into ICU's common library (as NFC's is): no data file is read.
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString decomposed;
  if (U_SUCCESS(status)) decomposed = nfd->normalize(u, status);
  if (U_FAILURE(status)) decomposed = u;  // cannot happen with the built-in data
  return decomposed;
}

// Appends c as the fold writes it: "ß" as "ss", the removed marks not at all.
void appendFolded(std::string& out, char32_t c) {
  if (removedMark(c)) return;
  if (c == 0xDF) {
    out += "ss";
    return;
  }
  appendUTF8(out, c);
}

// The fold of each code point of the Basic Multilingual Plane that folds the same wherever it
// stands, made once by ICU itself: then a text of such code points folds as the concatenation of
// their folds, with no ICU call per text. A code point is not taken when
//  - its lower-casing depends on its neighbours: the capital sigma, whose word-final form differs
//    (the root locale has no other conditional mapping);
//  - its decomposition keeps a character of a non-zero combining class (a mark outside
//    U+0300..U+036F): canonical reordering could then move it past a neighbour's mark;
//  - it is a surrogate, which valid UTF-8 never holds.
// Whatever NFD reorders among the marks of the taken code points is removed anyway, and every
// character they keep has combining class 0, which stops a reordering.
class FoldTable {
 public:
  FoldTable() : entries_(0x10000, kNotTaken) {
    for (char32_t c = 0; c < 0x10000; ++c) {
      if ((c >= 0xD800 && c <= 0xDFFF) || c == 0x3A3) continue;
      const icu::UnicodeString decomposed = lowerDecomposed(icu::UnicodeString(static_cast<UChar32>(c)));
      std::string out;
      bool taken = true;
      for (int32_t i = 0; i < decomposed.length() && taken;) {
        const UChar32 d = decomposed.char32At(i);
        i += U16_LENGTH(d);
        if (!removedMark(static_cast<char32_t>(d)) && u_getCombiningClass(d) != 0) taken = false;
        appendFolded(out, static_cast<char32_t>(d));
      }
      if (!taken || out.size() > 0xFF) continue;
      entries_[c] = static_cast<uint32_t>(text_.size() << 8 | out.size());
      text_ += out;
    }
  }

  // The fold of c, or false when c is not taken.
  bool append(std::string& out, char32_t c) const {
    const uint32_t e = entries_[c];
    if (e == kNotTaken) return false;
    out.append(text_.data() + (e >> 8), e & 0xFF);
    return true;
  }

 private:
  static constexpr uint32_t kNotTaken = 0xFFFFFFFF;
  std::vector<uint32_t> entries_;  // offset into text_ << 8 | length
  std::string text_;
};

const FoldTable& foldTable() {
  static const FoldTable table;
  return table;
}

// The code point of the one-, two- or three-byte sequence at s[i], and its length; 0 for anything
// else (four bytes, a stray or missing continuation, an overlong form, a surrogate).
size_t decodeBMP(std::string_view s, size_t i, char32_t& c) {
  const auto byte = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) {
    c = b;
    return 1;
  }
  if (b >= 0xC2 && b < 0xE0 && i + 1 < s.size() && (byte(i + 1) & 0xC0) == 0x80) {
    c = (b & 0x1Fu) << 6 | (byte(i + 1) & 0x3Fu);
    return 2;
  }
  if (b >= 0xE0 && b < 0xF0 && i + 2 < s.size() && (byte(i + 1) & 0xC0) == 0x80 &&
      (byte(i + 2) & 0xC0) == 0x80) {
    c = (b & 0x0Fu) << 12 | (byte(i + 1) & 0x3Fu) << 6 | (byte(i + 2) & 0x3Fu);
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return 3;
  }
  return 0;
}

// out without the script's white space at both ends. out is valid UTF-8.
void trimScriptSpace(std::string& out) {
  size_t b = 0, e = out.size();
  char32_t c;
  for (size_t n; b < e && (n = decodeBMP(out, b, c)) > 0 && trimmedByScript(c);) b += n;
  while (e > b) {
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(out[start]) & 0xC0) == 0x80) --start;
    if (decodeBMP(out, start, c) == 0 || !trimmedByScript(c)) break;
    e = start;
  }
  out.erase(e);
  out.erase(0, b);
}

// The exact fold of the whole text by ICU, into out: for texts that the table does not cover.
void foldWithICU(std::string_view s, std::string& out) {
  // fromUTF8 turns invalid bytes into U+FFFD.
  const icu::UnicodeString decomposed = lowerDecomposed(
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))));
  out.clear();
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    appendFolded(out, static_cast<char32_t>(c));
  }
  // The marks are gone before the trim, as in the script.
  trimScriptSpace(out);
}

}  // namespace

std::string filterFold(std::string_view s) {
  std::string out;
  filterFold(s, out);
  return out;
}

void filterFold(std::string_view s, std::string& out) {
  out.clear();
  const FoldTable* table = nullptr;
  for (size_t i = 0; i < s.size();) {
    // A run of ASCII needs no table: lower-casing A-Z is all (no decomposition, no mark, no "ß").
    size_t end = i;
    while (end < s.size() && static_cast<unsigned char>(s[end]) < 0x80) ++end;
    if (end > i) {
      const size_t at = out.size();
      out.append(s.data() + i, end - i);
      for (size_t k = at; k < out.size(); ++k) {
        if (out[k] >= 'A' && out[k] <= 'Z') out[k] = static_cast<char>(out[k] - 'A' + 'a');
      }
      i = end;
      if (i == s.size()) break;
    }
    if (table == nullptr) table = &foldTable();
    char32_t c;
    const size_t n = decodeBMP(s, i, c);
    if (n == 0 || !table->append(out, c)) return foldWithICU(s, out);
    i += n;
  }
  trimScriptSpace(out);
}

}  // namespace vnl
