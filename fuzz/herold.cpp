// The Austrian directory's result pages: the state block inside the page and the listings in it.
#include "sources/herold.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every reading keeps its memory in proportion to its input, whatever the input's shape.
  vnl::fuzz::checkMemory(
      size,
      [&] {
        using namespace vnl;
        const std::string_view page = fuzz::text(data, size);
        (void)heroldPageCount(page);
        auto listings = parseHerold(page, "https://www.herold.at");
        if (listings.ok()) {
          for (const Business& b : *listings) fuzz::check(b.key.starts_with("at_herold:"), "listing key");
        }
      },
      "herold");
  return 0;
}
