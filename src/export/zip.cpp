#include "export/zip.h"

#include <limits>

namespace vnl {
namespace {

constexpr uint32_t kLocalHeader = 0x04034b50, kDescriptor = 0x08074b50, kCentralHeader = 0x02014b50,
                   kEndRecord = 0x06054b50;
constexpr uint16_t kVersion = 20;    // 2.0: deflate and data descriptors
constexpr uint16_t kFlags = 0x0008;  // sizes and CRC follow the data
constexpr uint16_t kDeflate = 8;
constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();

void le16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
void le32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

ZipWriter::ZipWriter(ExportSink& out) : out_(out) {
  pending_.reserve(kPending);
  // Level 1: the sheets are repetitive XML that deflates well even at the fastest level, and a
  // download of 100,000 listings should not wait on the compressor.
  zReady_ = deflateInit2(&z_, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  if (!zReady_) error_ = Error::failed("export: cannot start the compressor");
}

ZipWriter::~ZipWriter() {
  if (zReady_) deflateEnd(&z_);
}

Status ZipWriter::begin(std::string_view name) {
  if (Status s = endEntry()) return s;
  if (name.size() > 0xffff) return Error::failed("export: entry name too long");
  if (out_.written() > kMax32) return Error::failed("export: the workbook outgrew the ZIP format");
  Entry e;
  e.name = std::string(name);
  e.offset = out_.written();
  std::string h;
  le32(h, kLocalHeader);
  le16(h, kVersion);
  le16(h, kFlags);
  le16(h, kDeflate);
  le16(h, 0);  // time
  le16(h, 0);  // date
  le32(h, 0);  // CRC, then both sizes: in the data descriptor
  le32(h, 0);
  le32(h, 0);
  le16(h, static_cast<uint16_t>(name.size()));
  le16(h, 0);  // no extra field
  h += name;
  out_.write(h);
  entries_.push_back(std::move(e));
  open_ = true;
  deflateReset(&z_);
  return {};
}

void ZipWriter::write(std::string_view data) {
  if (pending_.size() + data.size() > kPending) deflatePending(false);
  if (data.size() >= kPending) {
    pending_.assign(data);
    deflatePending(false);
    return;
  }
  pending_.append(data);
}

void ZipWriter::deflatePending(bool finish) {
  if (!open_ || error_) {
    pending_.clear();
    return;
  }
  Entry& e = entries_.back();
  e.crc =
      static_cast<uint32_t>(crc32_z(e.crc, reinterpret_cast<const Bytef*>(pending_.data()), pending_.size()));
  e.size += pending_.size();
  z_.next_in = reinterpret_cast<Bytef*>(pending_.data());
  z_.avail_in = static_cast<uInt>(pending_.size());
  char chunk[16384];
  int rc;
  do {
    z_.next_out = reinterpret_cast<Bytef*>(chunk);
    z_.avail_out = sizeof chunk;
    rc = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) {
      error_ = Error::failed("export: the compressor failed");
      break;
    }
    const size_t produced = sizeof chunk - z_.avail_out;
    e.compressed += produced;
    out_.write(std::string_view(chunk, produced));
  } while (z_.avail_out == 0 || (finish && rc != Z_STREAM_END));
  pending_.clear();
}

Status ZipWriter::endEntry() {
  if (error_) return error_;
  if (!open_) return {};
  deflatePending(true);
  open_ = false;
  if (error_) return error_;
  const Entry& e = entries_.back();
  if (e.size > kMax32 || e.compressed > kMax32)
    return error_ = Error::failed("export: a sheet outgrew the ZIP format");
  std::string d;
  le32(d, kDescriptor);
  le32(d, e.crc);
  le32(d, static_cast<uint32_t>(e.compressed));
  le32(d, static_cast<uint32_t>(e.size));
  out_.write(d);
  return {};
}

Status ZipWriter::close() {
  if (Status s = endEntry()) return s;
  const uint64_t start = out_.written();
  std::string cd;
  for (const Entry& e : entries_) {
    le32(cd, kCentralHeader);
    le16(cd, kVersion);  // made by: MS-DOS attributes, version 2.0
    le16(cd, kVersion);
    le16(cd, kFlags);
    le16(cd, kDeflate);
    le16(cd, 0);
    le16(cd, 0);
    le32(cd, e.crc);
    le32(cd, static_cast<uint32_t>(e.compressed));
    le32(cd, static_cast<uint32_t>(e.size));
    le16(cd, static_cast<uint16_t>(e.name.size()));
    le16(cd, 0);  // extra
    le16(cd, 0);  // comment
    le16(cd, 0);  // disk
    le16(cd, 0);  // internal attributes
    le32(cd, 0);  // external attributes
    le32(cd, static_cast<uint32_t>(e.offset));
    cd += e.name;
  }
  if (start + cd.size() > kMax32 || entries_.size() > 0xffff) {
    return error_ = Error::failed("export: the workbook outgrew the ZIP format");
  }
  std::string end;
  le32(end, kEndRecord);
  le16(end, 0);  // this disk
  le16(end, 0);  // the directory's disk
  le16(end, static_cast<uint16_t>(entries_.size()));
  le16(end, static_cast<uint16_t>(entries_.size()));
  le32(end, static_cast<uint32_t>(cd.size()));
  le32(end, static_cast<uint32_t>(start));
  le16(end, 0);  // no comment
  out_.write(cd);
  out_.write(end);
  return out_.flush();
}

}  // namespace vnl
