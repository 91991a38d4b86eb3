#include "sources/b64.h"

#include <array>
#include <cstdint>

#include "core/text.h"

namespace vnl {
namespace {

constexpr int8_t kInvalid = -1;

constexpr std::array<int8_t, 256> makeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}

constexpr std::array<int8_t, 256> kTable = makeTable();

}  // namespace

std::string b64(std::string_view s) {
  std::string out;
  out.reserve(s.size() / 4 * 3);
  uint32_t quad[4] = {};
  int have = 0;  // characters of the current group of four
  int fill = 0;  // "=" seen; only more "=" may follow, up to the end of the group
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i++];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Fill stands only in the last two places of a group that holds at least two characters.
      if (have < 2) return {};
      ++fill;
      ++have;
    } else {
      int8_t v = kTable[static_cast<unsigned char>(c)];
      if (v == kInvalid || fill > 0) return {};
      quad[have++] = static_cast<uint32_t>(v);
    }
    if (have < 4) continue;
    uint32_t bits = quad[0] << 18 | quad[1] << 12;
    if (fill < 2) bits |= quad[2] << 6;
    if (fill < 1) bits |= quad[3];
    out += static_cast<char>(bits >> 16 & 0xFF);
    if (fill < 2) out += static_cast<char>(bits >> 8 & 0xFF);
    if (fill < 1) out += static_cast<char>(bits & 0xFF);
    have = 0;
    if (fill > 0) break;
  }
  // Nothing but line breaks may follow the fill.
  if (have != 0 || s.find_first_not_of("\r\n", i) != std::string_view::npos) return {};
  return std::string(trimSpace(out));
}

}  // namespace vnl
