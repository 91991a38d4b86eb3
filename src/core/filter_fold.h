// The comparison form of a text for the result filter: what the page's filter field compares, so
// that the server can select the same rows the page shows.
#pragma once

#include <string>
#include <string_view>

namespace vnl {

// Folds s exactly as the page's script folds a text (String.prototype.toLowerCase, then
// normalize('NFD'), then the removal of U+0300..U+036F, then "ß" -> "ss", then trim()):
//  1. full Unicode lower-casing, language-neutral (ICU root locale): "İ" -> "i" + U+0307, a
//     word-final capital sigma -> "ς", "ẞ" -> "ß";
//  2. canonical decomposition (NFD): "ä" -> "a" + U+0308, Hangul syllables into their jamo;
//  3. the combining marks U+0300..U+036F removed, and only those;
//  4. every "ß" replaced by "ss";
//  5. at both ends, the white space that JavaScript's trim() removes: tab, line feed, vertical
//     tab, form feed, carriage return, U+FEFF, U+2028, U+2029 and every space separator (U+0020,
//     U+00A0, U+1680, U+2000..U+200A, U+202F, U+205F, U+3000); not U+0085 or U+200B.
// "  ZAHNÄRZTE " -> "zahnarzte", "Straße" -> "strasse", "ΟΔΟΣ" -> "οδος". Invalid UTF-8 bytes
// become U+FFFD. Linear in the length of s. Safe from any thread; the first text beyond ASCII
// makes the table of code-point folds that most texts are folded through (a few milliseconds,
// under half a MiB, kept for the life of the process).
std::string filterFold(std::string_view s);
// The same into out, its content replaced and its memory reused: for folding text after text.
void filterFold(std::string_view s, std::string& out);

}  // namespace vnl
