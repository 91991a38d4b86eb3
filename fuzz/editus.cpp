// The Luxembourg directory's result and detail pages.
#include "sources/editus.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every reading keeps its memory in proportion to its input, whatever the input's shape.
  vnl::fuzz::checkMemory(
      size,
      [&] {
        using namespace vnl;
        const std::string_view page = fuzz::text(data, size);
        (void)parseEditus(page, "https://www.editus.lu");
        (void)editusTotal(page);
        Business detail;
        applyEditusDetail(page, detail);
      },
      "editus");
  return 0;
}
