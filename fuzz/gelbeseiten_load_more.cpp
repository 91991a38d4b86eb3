// The German directory's load-more replies: JSON around an HTML fragment of listings.
#include "fuzz_support.h"
#include "sources/gelbeseiten_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every reading keeps its memory in proportion to its input, whatever the input's shape.
  vnl::fuzz::checkMemory(
      size,
      [&] {
        using namespace vnl;
        auto html = gelbeSeitenLoadMoreHTML(fuzz::text(data, size));
        if (!html.ok()) return;
        for (const Business& b : parseGelbeSeitenList(*html, "https://www.gelbeseiten.de")) {
          fuzz::check(!b.name.empty(), "listing without a name");
        }
      },
      "gelbeseiten_load_more");
  return 0;
}
