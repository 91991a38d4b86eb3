// The Nordic directories' result pages (JSON-LD item lists).
#include "sources/eniro.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every reading keeps its memory in proportion to its input, whatever the input's shape.
  vnl::fuzz::checkMemory(
      size,
      [&] {
        using namespace vnl;
        static const Eniro source(eniroSites().front());
        const std::string_view page = fuzz::text(data, size);
        for (const Business& b : source.parse(page)) fuzz::check(!b.name.empty(), "listing without a name");
        (void)eniroHits(page);
      },
      "eniro");
  return 0;
}
