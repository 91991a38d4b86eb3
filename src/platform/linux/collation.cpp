#include "platform/collation.h"

#include <unicode/ucol.h>

#include <string>

namespace vnl {

struct Collation::Impl {
  UCollator* collator = nullptr;
  ~Impl() {
    if (collator != nullptr) ucol_close(collator);
  }
};

Collation::Collation(std::string_view lang) : impl_(std::make_unique<Impl>()) {
  UErrorCode status = U_ZERO_ERROR;
  impl_->collator = ucol_open(std::string(lang).c_str(), &status);
  if (U_FAILURE(status) && impl_->collator != nullptr) {
    ucol_close(impl_->collator);
    impl_->collator = nullptr;
  }
}

Collation::~Collation() = default;

int Collation::compare(std::string_view a, std::string_view b) const {
  if (impl_->collator != nullptr) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = ucol_strcollUTF8(impl_->collator, a.data(), static_cast<int32_t>(a.size()),
                                                b.data(), static_cast<int32_t>(b.size()), &status);
    if (U_SUCCESS(status)) return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
  }
  return a.compare(b);
}

}  // namespace vnl
