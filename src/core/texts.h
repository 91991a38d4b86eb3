// The interface text catalogue: language code -> text key -> text, parsed once at start from the
// embedded i18n.json and read without a lock afterwards.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.h"

namespace vnl {

class Texts {
 public:
  // Parses the catalogue: a JSON object whose members are objects of strings. Anything else is
  // an error carrying the parser's message.
  static Result<Texts> parse(std::string_view json);

  // The text in lang if non-empty, else the English text if non-empty, else the key itself.
  // An empty or unknown language therefore gives English.
  std::string textFor(std::string_view lang, std::string_view key) const;

  bool hasLanguage(std::string_view lang) const;

 private:
  using Table = std::unordered_map<std::string, std::string>;
  const std::string* find(std::string_view lang, std::string_view key) const;

  std::map<std::string, Table, std::less<>> langs_;
};

}  // namespace vnl
