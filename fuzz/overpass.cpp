// Overpass replies.
#include "fuzz_support.h"
#include "sources/osm_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every reading keeps its memory in proportion to its input, whatever the input's shape.
  vnl::fuzz::checkMemory(
      size,
      [&] {
        using namespace vnl;
        auto listings = parseOverpass(fuzz::text(data, size), "DE", "https://www.openstreetmap.org");
        if (listings.ok()) {
          for (const Business& b : *listings) fuzz::check(b.key.starts_with("osm:"), "listing key");
        }
      },
      "overpass");
  return 0;
}
