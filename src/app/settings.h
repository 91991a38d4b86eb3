// The settings file "config.json" and the per-run session record: interface language, language
// following the countries, the statistics answer, how the last run ended and when the donation
// reminder was last dealt with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vnl {

struct Config {
  std::string lang;
  bool autoLang = false;
  std::string stats;        // "", "yes" or "no"
  std::string lastExit;     // "x" while running, "app" after a quit from the page
  int64_t donReminded = 0;  // Unix seconds

  bool operator==(const Config&) const = default;
};

// The JSON form: "lang", "autoLang", "stats", then "lastExit" unless empty and "donReminded"
// unless 0.
nlohmann::ordered_json configJSON(const Config& c);
// The file form: the JSON form with each member on its own line, two-space indent, no final
// line feed.
std::string configFileText(const Config& c);
// Decodes a record. Unknown members are ignored; null gives the zero record; anything that is
// not an object, or a known member of the wrong type, is an error.
Result<Config> parseConfig(std::string_view json);

// Reminder shown when the last run did not end through the page and the reminder was last dealt
// with more than 30 days ago.
inline constexpr int64_t kReminderInterval = 2'592'000;

// The process-wide settings record and its file. Every access takes the one lock; writes replace
// the file and ignore failures (the record in memory stays current for the run).
class Settings {
 public:
  explicit Settings(std::filesystem::path file) : file_(std::move(file)) {}

  // Reads the file; a missing, unreadable or malformed file leaves the zero record.
  void load();

  Config snapshot() const;

  // Decides once per run whether the page shows the donation reminder, then records the start
  // of the run (lastExit "x") in the file.
  bool startSession(int64_t now);
  void setLastExit(const std::string& value);
  void markDonReminded(int64_t now);
  // The page's language choice: replaces lang and autoLang.
  void setLanguage(const std::string& lang, bool autoLang);
  // The answer to the statistics question ("yes" or "no"); returns the stored interface language.
  std::string setStats(const std::string& answer);

 private:
  void saveLocked();

  std::filesystem::path file_;
  mutable std::mutex mu_;  // guards cfg_ and the file's contents
  Config cfg_;
};

}  // namespace vnl
