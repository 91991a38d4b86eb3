#include "export/writer.h"

namespace vnl {

void BufferedWriter::drain() {
  if (!failed_ && !buf_.empty() && !out_.write(buf_)) failed_ = true;
  sent_ += buf_.size();
  buf_.clear();
}

void BufferedWriter::write(std::string_view data) {
  if (buf_.size() + data.size() <= kSize) {
    buf_.append(data);
    return;
  }
  drain();
  if (data.size() >= kSize) {
    if (!failed_ && !out_.write(data)) failed_ = true;
    sent_ += data.size();
    return;
  }
  buf_.append(data);
}

Status BufferedWriter::flush() {
  drain();
  if (failed_) return Error::failed("export: the destination stopped taking data");
  return {};
}

}  // namespace vnl
