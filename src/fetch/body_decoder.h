// Reads an answer's body as it arrives: gunzips it when it was declared as gzip and really is
// gzip, and keeps no more than a cap of decoded bytes.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vnl {

class BodyDecoder {
 public:
  // declaredGzip: the answer's "Content-Encoding" is exactly "gzip". A declared body that does not
  // begin with a gzip header is kept as it came.
  BodyDecoder(bool declaredGzip, size_t cap);
  ~BodyDecoder();
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;

  // Takes the next received bytes. Returns an error when the gzip data is corrupt.
  Status feed(std::string_view data);
  // True once the cap is reached and more decoded bytes were on their way: the rest of the
  // answer is not wanted.
  bool full() const { return full_; }
  // End of the answer. An error when a gzip stream stopped in the middle (and the cap was not
  // reached).
  Status finish();

  std::string& body() { return body_; }

 private:
  enum class Mode { kUndecided, kRaw, kGzip };

  void appendCapped(const char* p, size_t n);
  Status inflateSome(std::string_view data);

  Mode mode_;
  size_t cap_;
  std::string body_;
  std::string head_;  // first bytes of a declared gzip body, until its header can be judged
  bool full_ = false;
  z_stream zs_{};
  bool zsInit_ = false;
  bool inMember_ = false;  // inside a gzip member, before its end
};

}  // namespace vnl
