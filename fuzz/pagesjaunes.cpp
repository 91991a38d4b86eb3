// The French directory's result and detail pages.
#include "sources/pagesjaunes.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every reading keeps its memory in proportion to its input, whatever the input's shape.
  vnl::fuzz::checkMemory(
      size,
      [&] {
        using namespace vnl;
        const std::string_view page = fuzz::text(data, size);
        for (const Business& b : parsePagesJaunesList(page, "Paris", "https://www.pagesjaunes.fr")) {
          fuzz::check(!b.key.empty(), "listing without a key");
        }
        (void)pagesJaunesTotal(page);
        Business detail;
        applyPagesJaunesDetail(page, detail);
      },
      "pagesjaunes");
  return 0;
}
