// Text helpers the HTML sources share. htmlUnescape and clean live in core/text.h.
#pragma once

#include <re2/re2.h>

#include <string>
#include <string_view>

namespace vnl {

// Replaces every HTML tag (from "<" to the next ">", across line breaks) by one space, then
// cleans the result (core/text.h: references decoded, white space collapsed and trimmed).
// "<b>Foo</b> &amp;\n<i>Bar</i>" -> "Foo & Bar". Tags go before references are decoded, so an
// escaped tag ("&lt;b&gt;") survives as visible text. A "<" with no ">" after it is kept.
std::string stripTags(std::string_view html);

// The first capture group of the first match of re in text; empty text when re does not match
// (or has no group). Patterns are compiled once by the caller: a static const RE2 or a member.
std::string find1(const RE2& re, std::string_view text);

}  // namespace vnl
