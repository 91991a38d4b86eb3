// Nominatim replies: the place reference, and the Overpass area made of it.
#include "fuzz_support.h"
#include "sources/osm_parse.h"
#include "sources/osm_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every reading keeps its memory in proportion to its input, whatever the input's shape.
  vnl::fuzz::checkMemory(
      size,
      [&] {
        using namespace vnl;
        const std::string reference = placeReference(fuzz::text(data, size));
        const OverpassArea area = areaFromReference(reference);
        if (!area.scope.empty()) (void)overpassQuery(area, {nameClause("x")}, 10);
      },
      "nominatim");
  return 0;
}
