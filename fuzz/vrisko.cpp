// The Greek directory's result pages (JSON-LD item lists).
#include "sources/vrisko.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every reading keeps its memory in proportion to its input, whatever the input's shape.
  vnl::fuzz::checkMemory(
      size, [&] { (void)vnl::parseVrisko(vnl::fuzz::text(data, size), "https://www.vrisko.gr"); }, "vrisko");
  return 0;
}
