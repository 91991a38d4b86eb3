// The program's log file "varnolist.log": one line per event, prefixed with the local date and
// time as "YYYY/MM/DD HH:MM:SS ".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vnl {

// A log larger than this is deleted at start.
inline constexpr std::uintmax_t kLogSizeLimit = 1'048'576;

// Deletes folder/varnolist.log when it is larger than kLogSizeLimit, then opens it for appending
// (creating it) as the destination of logLine. Returns false when it cannot be opened; the program
// then runs without a log file.
bool openLog(const std::filesystem::path& folder);

// Writes one line (a final line feed is added when missing). Thread-safe; does nothing without
// an open log.
void logLine(std::string_view message);

// Flushes the log to the file.
void flushLog();

}  // namespace vnl
