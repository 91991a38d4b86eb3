#include "service/update.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "core/ascii.h"
#include "core/json_limits.h"
#include "core/text.h"
#include "core/version.h"
#include "service/csv_table.h"
#include "service/maker_http.h"

namespace vnl {
namespace {

std::string withoutLeadingV(std::string_view s) {
  s = trimSpace(s);
  if (s.starts_with('v')) s.remove_prefix(1);
  return std::string(s);
}

std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// A version part as a number: non-digits stripped at both ends, 0 when what is left is not a
// decimal number that fits.
int64_t versionNumber(std::string_view part) {
  while (!part.empty() && !isAsciiDigit(part.front())) part.remove_prefix(1);
  while (!part.empty() && !isAsciiDigit(part.back())) part.remove_suffix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return 0;
  return v;
}

// A text member: absent and null read as empty; any other type makes the document unreadable.
bool textMember(const nlohmann::ordered_json& doc, const char* name, std::string& out) {
  auto it = doc.find(name);
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

struct Fields {
  std::string version, url, notes, minVersion, tagName, htmlURL, body, assetURL;
  std::optional<nlohmann::ordered_json> notice, endOfLife;
};

// Nesting the version document may have. Its raw members are written back into the control reply,
// and writing recurses; a real document nests two or three levels.
constexpr int kMaxDepth = 64;

std::optional<Fields> readJSONForm(std::string_view body) {
  // Depth and size are counted in the one pass that builds the tree.
  auto parsed = parseJSONWithin<nlohmann::ordered_json>(body, kMaxDepth, jsonTreeBudget(body.size()));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::ordered_json& doc = *parsed;
  Fields f;
  if (!textMember(doc, "version", f.version) || !textMember(doc, "url", f.url) ||
      !textMember(doc, "notes", f.notes) || !textMember(doc, "minVersion", f.minVersion) ||
      !textMember(doc, "tag_name", f.tagName) || !textMember(doc, "html_url", f.htmlURL) ||
      !textMember(doc, "body", f.body)) {
    return std::nullopt;
  }
  if (auto it = doc.find("notice"); it != doc.end()) f.notice = *it;
  if (auto it = doc.find("endOfLife"); it != doc.end()) f.endOfLife = *it;
  if (auto it = doc.find("assets"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    bool found = false;
    for (const auto& asset : *it) {
      if (!asset.is_object()) return std::nullopt;
      std::string name, address;
      if (!textMember(asset, "name", name) || !textMember(asset, "browser_download_url", address)) {
        return std::nullopt;
      }
      if (!found && asciiLower(name).ends_with(".zip")) {
        f.assetURL = address;
        found = true;
      }
    }
  }
  return f;
}

std::optional<Fields> readCSVForm(std::string_view body) {
  auto records = parseCSV(body);
  if (!records.ok() || records->size() < 2) return std::nullopt;
  const CSVRecord& header = (*records)[0];
  const CSVRecord& values = (*records)[1];
  Fields f;
  for (size_t i = 0; i < header.size() && i < values.size(); ++i) {
    std::string name = asciiLower(trimSpace(header[i]));
    std::string value(trimSpace(values[i]));
    if (name == "version") f.version = value;
    if (name == "url") f.url = value;
    if (name == "notes") f.notes = value;
  }
  return f;
}

bool isRawEmptyText(const nlohmann::ordered_json& v) {
  return v.is_string() && v.get_ref<const std::string&>().empty();
}

}  // namespace

bool newerVersion(std::string_view a, std::string_view b) {
  auto pa = splitDots(a), pb = splitDots(b);
  for (size_t i = 0; i < pa.size() || i < pb.size(); ++i) {
    int64_t x = i < pa.size() ? versionNumber(pa[i]) : 0;
    int64_t y = i < pb.size() ? versionNumber(pb[i]) : 0;
    if (x != y) return x > y;
  }
  return false;
}

Control normaliseControl(Control c, std::string_view appVersion) {
  c.minVersion = withoutLeadingV(c.minVersion);
  c.tooOld = !c.minVersion.empty() && newerVersion(c.minVersion, appVersion);
  if (c.notice && (c.notice->is_null() || isRawEmptyText(*c.notice))) c.notice.reset();
  if (c.endOfLife && (c.endOfLife->is_null() || isRawEmptyText(*c.endOfLife) ||
                      (c.endOfLife->is_boolean() && !c.endOfLife->get<bool>()))) {
    c.endOfLife.reset();
  }
  return c;
}

VersionDocument readVersionDocument(std::string_view body, std::string_view appVersion, bool packaged) {
  VersionDocument out;
  std::optional<Fields> f = readJSONForm(body);
  if (!f) f = readCSVForm(body);
  if (!f) return out;

  Control c;
  c.minVersion = f->minVersion;
  c.notice = f->notice;
  c.endOfLife = f->endOfLife;
  c.url = f->url;
  out.control = std::move(c);

  std::string version = f->version, address = f->url, notes = f->notes;
  if (!f->tagName.empty()) {
    version = f->tagName;
    address = f->htmlURL;
    notes = f->body;
    if (!f->assetURL.empty()) address = f->assetURL;
  }
  version = withoutLeadingV(version);
  if (version.empty() || !address.starts_with("https://")) return out;
  if (notes.size() > kNotesLimit) notes = notes.substr(0, kNotesLimit) + "\u2026";
  out.update = UpdateInfo{newerVersion(version, appVersion) && !packaged, version, address, notes};
  return out;
}

void UpdateCheck::checkForUpdate() {
  if (url_.empty()) return;
  auto reply = makerGet(url_, "application/json");
  if (!reply.ok() || reply->status != 200) return;
  VersionDocument doc = readVersionDocument(reply->body, kAppVersion, packaged_);
  if (doc.control) setControl(std::move(*doc.control));
  if (doc.update) {
    std::lock_guard lock(updateMu_);
    update_ = std::move(*doc.update);
  }
}

UpdateInfo UpdateCheck::currentUpdate() const {
  std::lock_guard lock(updateMu_);
  return update_;
}

void UpdateCheck::setControl(Control c) {
  c = normaliseControl(std::move(c), kAppVersion);
  std::lock_guard lock(controlMu_);
  control_ = std::move(c);
}

Control UpdateCheck::currentControl() const {
  std::lock_guard lock(controlMu_);
  return control_;
}

std::string UpdateCheck::blockedReason() const {
  Control c = currentControl();
  if (c.endOfLife) return "eol";
  if (c.tooOld) return "too_old";
  return {};
}

nlohmann::ordered_json updateJSON(const UpdateInfo& u) {
  return {{"available", u.available}, {"version", u.version}, {"url", u.url}, {"notes", u.notes}};
}

nlohmann::ordered_json controlJSON(const Control& c) {
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  if (!c.minVersion.empty()) v["minVersion"] = c.minVersion;
  if (c.notice) v["notice"] = *c.notice;
  if (c.endOfLife) v["endOfLife"] = *c.endOfLife;
  v["tooOld"] = c.tooOld;
  if (!c.url.empty()) v["url"] = c.url;
  return v;
}

}  // namespace vnl
