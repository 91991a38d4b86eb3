#include "app/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/local_time.h"

namespace vnl {
namespace {

std::mutex gLogMu;  // guards gLogFile
std::FILE* gLogFile = nullptr;

}  // namespace

bool openLog(const std::filesystem::path& folder) {
  std::filesystem::path file = folder / "varnolist.log";
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (!ec && size > kLogSizeLimit) std::filesystem::remove(file, ec);
#ifdef _WIN32
  std::FILE* f = _wfopen(file.c_str(), L"ab");  // the narrow form cannot name every folder
#else
  std::FILE* f = std::fopen(file.c_str(), "ab");
#endif
  if (f == nullptr) return false;
  std::lock_guard lock(gLogMu);
  if (gLogFile != nullptr) std::fclose(gLogFile);
  gLogFile = f;
  return true;
}

void logLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local = localTime(now);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = stamp;
  line.append(message);
  if (line.back() != '\n') line += '\n';
  std::lock_guard lock(gLogMu);
  if (gLogFile == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), gLogFile);
  std::fflush(gLogFile);
}

void flushLog() {
  std::lock_guard lock(gLogMu);
  if (gLogFile != nullptr) std::fflush(gLogFile);
}

}  // namespace vnl
