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

// Serialises a value. indent < 0: compact ("{"a":1}"). indent >= 0: each member and element on
// its own line, indented by that many spaces per level, with ": " after keys; no final line feed.
std::string writeJSON(const nlohmann::ordered_json& v, int indent = -1);
std::string writeJSON(const nlohmann::json& v, int indent = -1);

}  // namespace vnl
