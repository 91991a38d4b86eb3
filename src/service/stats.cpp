#include "service/stats.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/ascii.h"
#include "core/text.h"
#include "core/version.h"
#include "platform/crypto_random.h"
#include "platform/local_time.h"
#include "platform/user_country.h"
#include "service/maker_http.h"

namespace vnl {
namespace {

// The whole file, or nothing when it cannot be read. These files are tiny; a larger one is not
// ours, and reading stops at a small bound.
std::optional<std::string> readSmallFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data(256, '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  if (in.bad()) return std::nullopt;
  data.resize(static_cast<size_t>(in.gcount()));
  return data;
}

void writeSmallFile(const std::filesystem::path& file, const std::string& data) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << data;
}

}  // namespace

std::string installID(const std::filesystem::path& dir) {
  const auto file = dir / kInstallIdFile;
  if (auto content = readSmallFile(file); content && content->size() > 15) {
    return std::string(trimSpace(*content));
  }
  unsigned char bytes[8];
  if (!cryptoRandom(bytes, sizeof bytes)) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  writeSmallFile(file, id);
  return id;
}

std::string localDay() {
  std::tm t = localTime(std::time(nullptr));
  char buf[40];  // room for any int in each field, so the optimiser sees no truncation
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return buf;
}

bool sendStatsOn(const StatsSettings& s, const std::filesystem::path& dir, const std::string& lang,
                 const std::string& today, const std::string& country) {
  if (!s.available()) return false;
  const auto marker = dir / kStatsDayFile;
  if (auto day = readSmallFile(marker); day && trimSpace(*day) == today) return false;

  Values form;
  std::string address;
  if (!s.url.empty()) {
    std::string cc = asciiUpper(country);
    form["cc"].push_back(cc.size() == 2 ? cc : "XX");
    address = s.url;
  } else {
    std::string id = installID(dir);
    if (id.empty()) return false;  // no identity to report under
    form[s.formIdField].push_back(id);
    if (!s.formVersionField.empty()) form[s.formVersionField].push_back(kAppVersion);
    if (!s.formCountryField.empty()) form[s.formCountryField].push_back(country);
    if (!s.formLangField.empty()) form[s.formLangField].push_back(lang);
    address = s.formURL;
  }
  auto reply = makerPostForm(address, form);
  if (!reply.ok() || reply->status >= 400) return false;
  writeSmallFile(marker, today);
  return true;
}

void sendStats(const StatsSettings& s, const std::filesystem::path& dir, const std::string& lang) {
  if (!s.available()) return;
  sendStatsOn(s, dir, lang, localDay(), userCountry());
}

}  // namespace vnl
