// Where an export goes (the reply to the browser, a file, a string in tests), and the 4,096-byte
// buffer in front of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vnl {

class ExportSink {
 public:
  virtual ~ExportSink() = default;
  // Takes all of data; false when the destination failed (a cancelled download, a full disk).
  virtual bool write(std::string_view data) = 0;
};

// Collects everything in a string.
class StringSink : public ExportSink {
 public:
  bool write(std::string_view data) override {
    text.append(data);
    return true;
  }
  std::string text;
};

// Buffers small writes into 4,096-byte ones. After the first failed write every later one is
// skipped, and failed() tells so; the writer's work can stop early since nobody reads the rest.
class BufferedWriter {
 public:
  static constexpr size_t kSize = 4096;

  explicit BufferedWriter(ExportSink& out) : out_(out) { buf_.reserve(kSize); }

  void write(std::string_view data);
  void put(char c) {
    if (buf_.size() == kSize) drain();
    buf_.push_back(c);
  }
  // Sends what is buffered; the first write error, or success.
  Status flush();
  bool failed() const { return failed_; }
  // Bytes taken so far, buffered ones included.
  uint64_t written() const { return sent_ + buf_.size(); }

 private:
  void drain();

  ExportSink& out_;
  std::string buf_;
  uint64_t sent_ = 0;
  bool failed_ = false;
};

}  // namespace vnl
