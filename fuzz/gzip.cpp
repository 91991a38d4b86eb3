// The body decoder on answers declared as gzip: read at once with a large cap, and in small pieces
// with a small cap. The pieces and the cap must not change what is decoded, only where it stops.
#include <algorithm>

#include "fetch/body_decoder.h"
#include "fuzz_support.h"

namespace {

struct Decoded {
  std::string body;
  bool ok = true;
  bool full = false;
};

Decoded decode(std::string_view input, size_t piece, size_t cap) {
  vnl::BodyDecoder d(true, cap);
  Decoded out;
  for (size_t at = 0; at < input.size() && !d.full(); at += piece) {
    if (d.feed(input.substr(at, piece)).has_value()) {
      out.ok = false;
      break;
    }
  }
  if (out.ok && d.finish().has_value()) out.ok = false;
  out.full = d.full();
  out.body = std::move(d.body());
  vnl::fuzz::check(out.body.size() <= cap, "more decoded bytes than the cap");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vnl;
  const std::string_view input = fuzz::text(data, size);
  const Decoded whole = decode(input, std::max<size_t>(size, 1), 1 << 20);
  const size_t piece = size == 0 ? 1 : 1 + data[size - 1] % 16;
  constexpr size_t kSmallCap = 4096;
  const Decoded pieces = decode(input, piece, kSmallCap);
  if (whole.ok || !pieces.full) {
    fuzz::check(pieces.ok == whole.ok, "reading in pieces changed the outcome");
  }
  if (whole.ok && pieces.ok) {
    fuzz::check(pieces.body == std::string_view(whole.body).substr(0, kSmallCap),
                "reading in pieces changed the decoded bytes");
  }
  return 0;
}
