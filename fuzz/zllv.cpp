// The Latvian directory's result pages.
#include "sources/zllv.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)vnl::parseZL(vnl::fuzz::text(data, size));
  return 0;
}
