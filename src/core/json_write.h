// JSON writing with one set of rules for every file and reply the program produces: texts escape
// '<', '>' and '&' as \u003c, \u003e and \u0026 (safe inside HTML), invalid UTF-8 becomes U+FFFD,
// and floating-point numbers take their shortest exact form ("0", "4.5", "1e-7", never "0.0").
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vnl {

// Appends s as a JSON string literal, quotes included.
void appendJSONString(std::string& out, std::string_view s);
// Appends a float: fixed notation for magnitudes in [1e-6, 1e21), else exponent form; NaN and
// infinities, which JSON cannot carry, are written as 0.
void appendJSONFloat(std::string& out, double v);
// The same text in buf, for callers that compare or copy it without a string.
std::string_view jsonFloatText(double v, char (&buf)[64]);
// Length of the valid UTF-8 sequence that starts at s[i] (1 to 4; 1 for ASCII), or 0 when the
// bytes there are not valid UTF-8 or the sequence runs past the end of s.
size_t utf8SequenceLength(std::string_view s, size_t i);

// Serialises a value. indent < 0: compact ("{"a":1}"). indent >= 0: each member and element on
// its own line, indented by that many spaces per level, with ": " after keys; no final line feed.
std::string writeJSON(const nlohmann::ordered_json& v, int indent = -1);
std::string writeJSON(const nlohmann::json& v, int indent = -1);

}  // namespace vnl
