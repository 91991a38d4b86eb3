// The German directory's result and detail pages.
#include "fuzz_support.h"
#include "sources/gelbeseiten_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every reading keeps its memory in proportion to its input, whatever the input's shape.
  vnl::fuzz::checkMemory(
      size,
      [&] {
        using namespace vnl;
        const std::string_view page = fuzz::text(data, size);
        for (const Business& b : parseGelbeSeitenList(page, "https://www.gelbeseiten.de")) {
          fuzz::check(b.key.starts_with("de_gelbeseiten:") && b.key.size() > 15, "listing key");
          fuzz::check(!b.name.empty(), "listing without a name");
        }
        (void)gelbeSeitenTotal(page);
        (void)parseGelbeSeitenDetail(page);
      },
      "gelbeseiten");
  return 0;
}
