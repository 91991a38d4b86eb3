#include "platform/collation.h"

#include <windows.h>

#include <string>

#include "platform/windows/wide.h"

namespace vnl {

struct Collation::Impl {
  std::wstring locale;  // a locale name such as L"de"; empty: the system's invariant order
};

Collation::Collation(std::string_view lang) : impl_(std::make_unique<Impl>()) {
  impl_->locale = win::widen(std::string(lang));
}

Collation::~Collation() = default;

int Collation::compare(std::string_view a, std::string_view b) const {
  const std::wstring wa = win::widen(std::string(a));
  const std::wstring wb = win::widen(std::string(b));
  const wchar_t* locale = impl_->locale.empty() ? LOCALE_NAME_INVARIANT : impl_->locale.c_str();
  int r = CompareStringEx(locale, 0, wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                          static_cast<int>(wb.size()), nullptr, nullptr, 0);
  // A locale name the system does not know: the invariant order.
  if (r == 0) {
    r = CompareStringEx(LOCALE_NAME_INVARIANT, 0, wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                        static_cast<int>(wb.size()), nullptr, nullptr, 0);
  }
  if (r == CSTR_LESS_THAN) return -1;
  if (r == CSTR_GREATER_THAN) return 1;
  if (r == CSTR_EQUAL) return 0;
  return a.compare(b);
}

}  // namespace vnl
