// Ordering texts as a language orders them ("Österreich" before "XK" in German, after "Zypern" in
// Swedish): ICU's collator on Linux, the system's own comparison on Windows (no collation data in
// the executable).
#pragma once

#include <memory>
#include <string_view>

namespace vnl {

class Collation {
 public:
  // The order of lang (an interface language code: "de", "fr", "sv"...). A language the system
  // does not know orders by the root order; when no collator can be made at all, by bytes.
  explicit Collation(std::string_view lang);
  ~Collation();
  Collation(const Collation&) = delete;
  Collation& operator=(const Collation&) = delete;

  // Below zero when a (UTF-8) comes first, zero when the language counts them equal, above zero
  // when b comes first.
  int compare(std::string_view a, std::string_view b) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vnl
