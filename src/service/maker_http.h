// Requests to the maker's service: the version document, the promotions and counter tables and the
// usage report. Each is one plain exchange with the program's own User-Agent, a fixed overall
// time-out and a cap on what is read; no pacing, no retries, no browser headers (those belong to
// the directories' polite client). Like every request of the program, none of them can reach the
// program's own server.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "fetch/url.h"
#include "service/csv_table.h"

namespace vnl {

// Bytes of a maker's document read at most.
inline constexpr size_t kMakerBodyCap = 1'048'576;

// Overall time-outs: documents, and the usage report.
inline constexpr std::chrono::seconds kDocumentTimeout{8};
inline constexpr std::chrono::seconds kReportTimeout{10};

struct MakerReply {
  long status = 0;
  std::string body;  // at most kMakerBodyCap bytes
};

// GET address with the headers User-Agent "Varnolist/1.9.1" and, when accept is not empty, Accept.
// An error for an address that is not http(s) and for a transport failure; any status is a reply.
Result<MakerReply> makerGet(std::string_view address, std::string_view accept = {});

// POST of a url-encoded form to address with the program's User-Agent and the report time-out.
Result<MakerReply> makerPostForm(std::string_view address, const Values& form);

// The records of the CSV document at address: a GET without regard to the reply's status, its
// first kMakerBodyCap bytes parsed by parseCSV (which skips a byte-order mark).
Result<std::vector<CSVRecord>> fetchCSV(std::string_view address);

}  // namespace vnl
