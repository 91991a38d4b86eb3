// The comparison key of a keyword: how the dictionary decides that two words are the same.
#pragma once

#include <string>
#include <string_view>

namespace vnl {

// Folds a word for comparison, in this order:
//  1. full Unicode lower-casing (ICU, root locale): a word-final capital sigma becomes "ς",
//     "İ" becomes "i" + U+0307, "ẞ" becomes "ß";
//  2. exactly these 21 letters are replaced wherever they stand: é è ê ë -> e, à â á -> a,
//     ä -> ae, ö -> oe, ó ô -> o, ü -> ue, ú ù û -> u, ß -> ss, ç -> c, í î ï -> i, ñ -> n;
//     every other character (å, ø, č, Greek, Cyrillic, digits, inner spaces, ...) stays;
//  3. Unicode white space is removed at both ends; inner white space stays as it is.
// "Zahnärzte " -> "zahnaerzte", "Médecin Généraliste" -> "medecin generaliste".
// Invalid UTF-8 bytes become U+FFFD.
std::string foldKey(std::string_view s);

// Full Unicode lower-casing (ICU, root locale) and nothing else: no replacements, no trimming.
std::string lowerCase(std::string_view s);

}  // namespace vnl
