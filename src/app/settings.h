// The settings file "config.json" and the per-run session record: interface language, language
// following the countries, the statistics answer, how the last run ended, when the donation
// reminder was last dealt with, and the way out to the web (the proxy choice).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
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
  // The proxy choice; each is omitted from the file while empty. An empty mode means "system".
  std::string proxyMode;      // "", "system", "none" or "manual"
  std::string proxyURL;       // manual: "http://", "socks5://" or "socks5h://" with host and port
  std::string proxyUser;      // optional
  std::string proxyPassword;  // a secret: in the clear only in memory, never in a reply or a log

  bool operator==(const Config&) const = default;
};

// The form "/api/info" shows: "lang", "autoLang", "stats", then "lastExit" unless empty,
// "donReminded" unless 0, "proxyMode", "proxyURL" and "proxyUser" each unless empty, and
// "proxyPasswordSet": true when a password is stored. Never the password.
nlohmann::ordered_json configJSON(const Config& c);
// The file form: the members as above but with "proxyPassword" (unless empty) in the form
// protectSecret gives, in place of "proxyPasswordSet"; each member on its own line, two-space
// indent, no final line feed.
std::string configFileText(const Config& c);
// Decodes a record, every text as it stands (a posted body carries the password in the clear).
// Unknown members are ignored; null gives the zero record; anything that is not an object, or a
// known member of the wrong type, is an error.
Result<Config> parseConfig(std::string_view json);

// The proxy part of a posted settings body; present only when the body holds "proxyMode".
struct ProxyUpdate {
  std::string mode;  // "system", "none" or "manual"; any other value changes nothing
  std::string url;
  std::string user;
  std::string password;  // empty keeps the stored one
  bool clearPassword = false;
};
// Reads "proxyMode", "proxyURL", "proxyUser", "proxyPassword" and "proxyPasswordClear" from a
// settings body; nothing when the body is not an object or holds no text "proxyMode".
std::optional<ProxyUpdate> parseProxyUpdate(std::string_view json);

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
  // The page's proxy choice. A mode other than "system", "none" or "manual" changes nothing. A
  // user name or password written into the address ("http://user:secret@host:8080") is taken out
  // of it, so that the address, which the page shows, never carries the secret.
  void setProxy(const ProxyUpdate& update);

 private:
  void saveLocked();

  std::filesystem::path file_;
  mutable std::mutex mu_;  // guards cfg_ and the file's contents
  Config cfg_;
};

}  // namespace vnl
