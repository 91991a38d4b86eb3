// The Lithuanian directory's result pages.
#include "sources/lt1551.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every reading keeps its memory in proportion to its input, whatever the input's shape.
  vnl::fuzz::checkMemory(
      size,
      [&] {
        using namespace vnl;
        static const LT1551 source({"https://www.1551.lt", {}}, "1551.lt");
        for (const Business& b : source.parse1551(fuzz::text(data, size))) {
          fuzz::check(b.key.starts_with("lt_1551:"), "listing key");
          fuzz::check(!b.name.empty(), "listing without a name");
        }
      },
      "lt1551");
  return 0;
}
