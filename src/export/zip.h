// A ZIP archive written front to back into a sink, for the workbook: every entry deflated and
// streamed, its CRC and sizes in a data descriptor after the data and in the central directory.
// The layout is fixed: no extra fields, DOS date and time zero, no ZIP64 (an archive or entry that
// would need it is refused with an error).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "export/writer.h"

namespace vnl {

class ZipWriter {
 public:
  explicit ZipWriter(ExportSink& out);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Ends the open entry, if any, and starts a new one named name (ASCII path, "/" separated).
  Status begin(std::string_view name);
  // Adds data to the open entry. Small writes are gathered before they reach the deflater.
  void write(std::string_view data);
  void put(char c) {
    pending_.push_back(c);
    if (pending_.size() >= kPending) deflatePending(false);
  }
  // Ends the open entry, writes the central directory and the end record, and flushes.
  Status close();
  // Whether the sink refused a write: what follows is lost, so callers may stop early.
  bool failed() const { return out_.failed(); }

 private:
  static constexpr size_t kPending = 64 * 1024;

  struct Entry {
    std::string name;
    uint32_t crc = 0;
    uint64_t compressed = 0, size = 0, offset = 0;
  };

  Status endEntry();
  void deflatePending(bool finish);

  BufferedWriter out_;
  z_stream z_{};
  bool zReady_ = false;
  bool open_ = false;
  std::string pending_;
  std::string deflated_;
  std::vector<Entry> entries_;
  Status error_;
};

}  // namespace vnl
