// The Greek directory's result pages (JSON-LD item lists).
#include "sources/vrisko.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)vnl::parseVrisko(vnl::fuzz::text(data, size));
  return 0;
}
