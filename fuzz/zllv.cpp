// The Latvian directory's result pages.
#include "sources/zllv.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every reading keeps its memory in proportion to its input, whatever the input's shape.
  vnl::fuzz::checkMemory(
      size, [&] { (void)vnl::parseZL(vnl::fuzz::text(data, size), "https://www.zl.lv/meklet/"); }, "zllv");
  return 0;
}
