// The usage report: with the user's consent, at most once a day per data folder, one form post that
// says the program is in use and in which country. Nothing else is sent.
#pragma once

#include <filesystem>
#include <string>

namespace vnl {

struct StatsSettings {
  std::string url;  // the main endpoint: one field "cc"
  // The alternative form endpoint, used when url is empty; the id field is required, the others
  // are sent only when named.
  std::string formURL;
  std::string formIdField;
  std::string formVersionField;
  std::string formCountryField;
  std::string formLangField;

  // Whether any endpoint is configured: url, or formURL together with formIdField.
  bool available() const { return !url.empty() || (!formURL.empty() && !formIdField.empty()); }
};

// Files in the data folder: the local date of the last accepted report, and the install id.
inline constexpr const char* kStatsDayFile = ".stats-day";
inline constexpr const char* kInstallIdFile = ".install-id";

// The install id of the data folder dir: the file's content, trimmed, when it holds more than 15
// bytes; otherwise 8 fresh bytes from the system's cryptographic random source as 16 lower-case
// hexadecimal characters, written to the file (a write error is ignored). Empty text only when the
// random source fails.
std::string installID(const std::filesystem::path& dir);

// Today's local date as "YYYY-MM-DD".
std::string localDay();

// Sends one report when due: statistics available and the day marker not already today. The main
// mode posts "cc" = country upper-cased, or "XX" when that is not two characters; the alternative
// mode posts the install id and, where their fields are named, "1.9.1", country as given and lang.
// A reply below 400 writes today into the day marker. Every failure is silent; returns whether a
// report was accepted (for tests and callers that want to know).
bool sendStatsOn(const StatsSettings& s, const std::filesystem::path& dir, const std::string& lang,
                 const std::string& today, const std::string& country);

// sendStatsOn with today's local date and userCountry().
void sendStats(const StatsSettings& s, const std::filesystem::path& dir, const std::string& lang);

}  // namespace vnl
