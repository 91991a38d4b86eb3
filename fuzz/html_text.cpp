// The text helpers every HTML reader uses: character references, tags and the clean-up.
#include "core/text.h"
#include "fetch/text.h"
#include "fuzz_support.h"

namespace {

// What clean promises: no white space at either end, none doubled, no no-break space.
void checkClean(std::string_view s) {
  using namespace vnl;
  fuzz::check(trimSpace(s).size() == s.size(), "clean left white space at an end");
  bool space = false;
  for (size_t i = 0; i < s.size();) {
    size_t n = spaceAt(s, i);
    if (n > 0) {
      fuzz::check(!space, "clean left two white-space characters in a row");
      fuzz::check(s[i] == ' ', "clean left white space other than a plain space");
      space = true;
      i += n;
    } else {
      space = false;
      ++i;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vnl;
  const std::string_view input = fuzz::text(data, size);
  (void)htmlUnescape(input);
  checkClean(clean(input));
  checkClean(stripTags(input));
  return 0;
}
