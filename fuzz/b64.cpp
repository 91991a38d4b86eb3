// The base64 fields of directory pages.
#include "sources/b64.h"

#include "core/text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vnl;
  const std::string decoded = b64(fuzz::text(data, size));
  // Base64 gives at most 3 bytes per 4 characters, so the output can never outgrow its input.
  fuzz::check(decoded.size() <= size, "decoded text longer than its base64");
  // Decoded text must come back already trimmed.
  fuzz::check(trimSpace(decoded).size() == decoded.size(), "white space around the decoded text");
  return 0;
}
