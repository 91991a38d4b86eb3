// The Luxembourg directory's result and detail pages.
#include "sources/editus.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vnl;
  const std::string_view page = fuzz::text(data, size);
  (void)parseEditus(page);
  (void)editusTotal(page);
  Business detail;
  applyEditusDetail(page, detail);
  return 0;
}
