#include "app/settings.h"

#include <fstream>
#include <sstream>

#include "core/json_write.h"

namespace vnl {

nlohmann::ordered_json configJSON(const Config& c) {
  nlohmann::ordered_json v;
  v["lang"] = c.lang;
  v["autoLang"] = c.autoLang;
  v["stats"] = c.stats;
  if (!c.lastExit.empty()) v["lastExit"] = c.lastExit;
  if (c.donReminded != 0) v["donReminded"] = c.donReminded;
  return v;
}

std::string configFileText(const Config& c) { return writeJSON(configJSON(c), 2); }

Result<Config> parseConfig(std::string_view json) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    return Error::failed(e.what());
  }
  Config c;
  if (doc.is_null()) return c;
  if (!doc.is_object()) return Error::failed("settings: not a JSON object");
  auto text = [&](const char* name, std::string& field) -> bool {
    auto it = doc.find(name);
    if (it == doc.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    field = it->get<std::string>();
    return true;
  };
  bool ok = text("lang", c.lang) && text("stats", c.stats) && text("lastExit", c.lastExit);
  if (auto it = doc.find("autoLang"); ok && it != doc.end() && !it->is_null()) {
    ok = it->is_boolean();
    if (ok) c.autoLang = it->get<bool>();
  }
  if (auto it = doc.find("donReminded"); ok && it != doc.end() && !it->is_null()) {
    ok = it->is_number_integer();
    if (ok) c.donReminded = it->get<int64_t>();
  }
  if (!ok) return Error::failed("settings: a member has the wrong type");
  return c;
}

void Settings::load() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::stringstream buf;
  buf << in.rdbuf();
  auto parsed = parseConfig(buf.str());
  std::lock_guard lock(mu_);
  cfg_ = parsed.ok() ? parsed.value() : Config{};
}

Config Settings::snapshot() const {
  std::lock_guard lock(mu_);
  return cfg_;
}

bool Settings::startSession(int64_t now) {
  std::lock_guard lock(mu_);
  // Written as a comparison with now - interval, which cannot overflow whatever the file holds.
  bool show = cfg_.lastExit == "x" && cfg_.donReminded < now - kReminderInterval;
  cfg_.lastExit = "x";
  saveLocked();
  return show;
}

void Settings::setLastExit(const std::string& value) {
  std::lock_guard lock(mu_);
  cfg_.lastExit = value;
  saveLocked();
}

void Settings::markDonReminded(int64_t now) {
  std::lock_guard lock(mu_);
  cfg_.donReminded = now;
  saveLocked();
}

void Settings::setLanguage(const std::string& lang, bool autoLang) {
  std::lock_guard lock(mu_);
  cfg_.lang = lang;
  cfg_.autoLang = autoLang;
  saveLocked();
}

std::string Settings::setStats(const std::string& answer) {
  std::lock_guard lock(mu_);
  cfg_.stats = answer;
  saveLocked();
  return cfg_.lang;
}

void Settings::saveLocked() {
  std::ofstream out(file_, std::ios::binary | std::ios::trunc);
  out << configFileText(cfg_);
}

}  // namespace vnl
