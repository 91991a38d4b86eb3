// File paths as UTF-8 text and back. On Windows a path is UTF-16 and its narrow form is in the
// ANSI code page, which cannot hold every name (and std::filesystem throws for what it cannot
// convert); these conversions are exact on every platform.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vnl {

inline std::string pathUtf8(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

inline std::filesystem::path utf8Path(std::string_view s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

}  // namespace vnl
