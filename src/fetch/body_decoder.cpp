#include "fetch/body_decoder.h"

namespace vnl {
namespace {

// The fixed part of a gzip member header: magic 1f 8b, method 8 (deflate), flags without the
// reserved bits, time, extra flags, system.
constexpr size_t kGzipHeaderSize = 10;

bool looksLikeGzip(std::string_view h) {
  return h.size() >= kGzipHeaderSize && static_cast<unsigned char>(h[0]) == 0x1F &&
         static_cast<unsigned char>(h[1]) == 0x8B && h[2] == 8 &&
         (static_cast<unsigned char>(h[3]) & 0xE0) == 0;
}

}  // namespace

BodyDecoder::BodyDecoder(bool declaredGzip, size_t cap)
    : mode_(declaredGzip ? Mode::kUndecided : Mode::kRaw), cap_(cap) {}

BodyDecoder::~BodyDecoder() {
  if (zsInit_) inflateEnd(&zs_);
}

void BodyDecoder::appendCapped(const char* p, size_t n) {
  size_t room = cap_ - body_.size();
  if (n > room) {
    n = room;
    full_ = true;
  }
  body_.append(p, n);
}

Status BodyDecoder::feed(std::string_view data) {
  if (full_) return std::nullopt;
  switch (mode_) {
    case Mode::kRaw:
      appendCapped(data.data(), data.size());
      return std::nullopt;
    case Mode::kGzip:
      return inflateSome(data);
    case Mode::kUndecided:
      break;
  }
  head_.append(data);
  if (head_.size() < kGzipHeaderSize) return std::nullopt;
  std::string head = std::move(head_);
  head_.clear();
  if (!looksLikeGzip(head)) {
    mode_ = Mode::kRaw;
    appendCapped(head.data(), head.size());
    return std::nullopt;
  }
  mode_ = Mode::kGzip;
  if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) return Error::failed("gzip: cannot start decoder");
  zsInit_ = true;
  inMember_ = true;
  return inflateSome(head);
}

Status BodyDecoder::inflateSome(std::string_view data) {
  zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs_.avail_in = static_cast<uInt>(data.size());
  char out[64 * 1024];
  for (;;) {
    if (full_) return std::nullopt;
    if (!inMember_) {
      // More bytes after a complete member: they must be the next member (concatenated gzip).
      if (zs_.avail_in == 0) return std::nullopt;
      inflateReset(&zs_);
      inMember_ = true;
    }
    zs_.next_out = reinterpret_cast<Bytef*>(out);
    zs_.avail_out = sizeof out;
    int rc = inflate(&zs_, Z_NO_FLUSH);
    appendCapped(out, sizeof out - zs_.avail_out);
    if (rc == Z_STREAM_END) {
      inMember_ = false;
      continue;
    }
    if (rc == Z_OK) {
      if (zs_.avail_in == 0 && zs_.avail_out != 0) return std::nullopt;
      continue;
    }
    if (rc == Z_BUF_ERROR) return std::nullopt;  // waits for more input
    return Error::failed(std::string("gzip: ") + (zs_.msg ? zs_.msg : "invalid data"));
  }
}

Status BodyDecoder::finish() {
  if (full_) return std::nullopt;
  if (mode_ == Mode::kUndecided) {
    // Too short for a gzip header: kept as it came.
    mode_ = Mode::kRaw;
    appendCapped(head_.data(), head_.size());
    head_.clear();
    return std::nullopt;
  }
  if (mode_ == Mode::kGzip && inMember_) return Error::failed("gzip: unexpected EOF");
  return std::nullopt;
}

}  // namespace vnl
