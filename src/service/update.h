// The once-per-start check of the maker's version document: an update notice (a newer version and
// where to get it) and the service control record (a notice for all users, the lowest supported
// version, the end of this version's service). Both start empty and stay so when the check fails;
// the start route asks blockedReason() before it plans a job.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vnl {

struct UpdateInfo {
  bool available = false;
  std::string version;  // without a leading "v"
  std::string url;      // begins with "https://" when set
  std::string notes;    // at most kNotesLimit bytes plus "…"

  bool operator==(const UpdateInfo&) const = default;
};

struct Control {
  std::string minVersion;                           // trimmed, without a leading "v"
  std::optional<nlohmann::ordered_json> notice;     // a text or a map language -> text
  std::optional<nlohmann::ordered_json> endOfLife;  // present: this version is out of service
  bool tooOld = false;                              // computed from minVersion, never read
  std::string url;                                  // the document's top-level "url", as given

  bool operator==(const Control&) const = default;
};

inline constexpr size_t kNotesLimit = 600;

// True when version text a is newer than b. Both are split at "."; each part, stripped of the
// non-digits at both its ends, is a decimal number (0 when missing or not a number); the first
// position that differs decides. "1.10" > "1.9.1"; "1.9.1-beta" == "1.9.1"; "1.9" == "1.9.0".
bool newerVersion(std::string_view a, std::string_view b);

// setControl's rules: minVersion trimmed and one leading "v" removed; tooOld computed against
// appVersion; a notice of null or "" and an endOfLife of null, "" or false count as absent.
Control normaliseControl(Control c, std::string_view appVersion);

// What a version document says. control is set whenever the document was readable (JSON object, or
// CSV with a header and a value record); update only when it names a version and an https address.
struct VersionDocument {
  std::optional<Control> control;  // not yet normalised
  std::optional<UpdateInfo> update;
};

// Reads the document: a JSON object (plain or release-style with "tag_name" and "assets"), else
// CSV with the columns "version", "url" and "notes". available is newerVersion(version,
// appVersion) unless packaged.
VersionDocument readVersionDocument(std::string_view body, std::string_view appVersion, bool packaged);

// The process-wide update notice and control record, each under its own lock.
class UpdateCheck {
 public:
  // versionURL empty: check() does nothing. packaged: a store installation, which is never
  // offered a download.
  UpdateCheck(std::string versionURL, bool packaged) : url_(std::move(versionURL)), packaged_(packaged) {}

  // Fetches the document once and stores what it says. Every failure is silent and leaves the
  // stored records as they were.
  void checkForUpdate();

  UpdateInfo currentUpdate() const;
  void setControl(Control c);
  Control currentControl() const;

  // "eol" when the control names an end of life, else "too_old" when this version is below the
  // minimum, else empty text: new jobs may start.
  std::string blockedReason() const;

 private:
  const std::string url_;
  const bool packaged_;

  mutable std::mutex updateMu_;  // guards update_
  UpdateInfo update_;
  mutable std::mutex controlMu_;  // guards control_
  Control control_;
};

// The JSON replies of "/api/update" (all four members) and "/api/control" (minVersion, notice,
// endOfLife and url only when set; tooOld always).
nlohmann::ordered_json updateJSON(const UpdateInfo& u);
nlohmann::ordered_json controlJSON(const Control& c);

}  // namespace vnl
