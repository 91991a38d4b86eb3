// Text helpers every layer shares: HTML character references, white space, the scraped-text
// clean-up. All texts are UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vnl {

// Decodes HTML character references: all named references of HTML5 (the legacy ones also without
// ';'), decimal "&#233;" and hexadecimal "&#xE9;" references. Numeric references follow the HTML
// rules for bad code points: 0x80-0x9F map through Windows-1252, 0, surrogates and values beyond
// U+10FFFF give U+FFFD. Anything that is not a reference stays as it is.
std::string htmlUnescape(std::string_view s);

// Unicode white space as the program understands it: ASCII \t \n \v \f \r and space, U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool isSpaceRune(char32_t c);

// Length in bytes of the white-space character at s[i], or 0 when s[i] starts something else.
size_t spaceAt(std::string_view s, size_t i);

// s without white space at both ends.
std::string_view trimSpace(std::string_view s);

// Decodes character references, turns no-break spaces into spaces and collapses every run of
// white space into one space, with none at either end: "  A&amp;B\u00a0 GmbH\n" -> "A&B GmbH".
std::string clean(std::string_view s);

// Appends the UTF-8 form of a code point.
void appendUTF8(std::string& out, char32_t c);
// Writes the UTF-8 form of a code point (at most 4 bytes) at out; returns the end.
char* writeUTF8(char* out, char32_t c);

}  // namespace vnl
