#include "app/settings.h"

#include <fstream>
#include <sstream>

#include "core/json_write.h"
#include "core/text.h"
#include "fetch/url.h"
#include "platform/secret.h"

namespace vnl {

namespace {

// "%XX" sequences of an address's user part decoded; everything else, "+" included, as written.
std::string unescaped(std::string_view s) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The members both forms share, in their order.
nlohmann::ordered_json commonJSON(const Config& c) {
  nlohmann::ordered_json v;
  v["lang"] = c.lang;
  v["autoLang"] = c.autoLang;
  v["stats"] = c.stats;
  if (!c.lastExit.empty()) v["lastExit"] = c.lastExit;
  if (c.donReminded != 0) v["donReminded"] = c.donReminded;
  if (!c.proxyMode.empty()) v["proxyMode"] = c.proxyMode;
  if (!c.proxyURL.empty()) v["proxyURL"] = c.proxyURL;
  if (!c.proxyUser.empty()) v["proxyUser"] = c.proxyUser;
  return v;
}

}  // namespace

nlohmann::ordered_json configJSON(const Config& c) {
  nlohmann::ordered_json v = commonJSON(c);
  if (!c.proxyPassword.empty()) v["proxyPasswordSet"] = true;
  return v;
}

std::string configFileText(const Config& c) {
  nlohmann::ordered_json v = commonJSON(c);
  if (!c.proxyPassword.empty()) {
    // A password that cannot be protected is not written at all.
    if (std::string stored = protectSecret(c.proxyPassword); !stored.empty()) v["proxyPassword"] = stored;
  }
  return writeJSON(v, 2);
}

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
  bool ok = text("lang", c.lang) && text("stats", c.stats) && text("lastExit", c.lastExit) &&
            text("proxyMode", c.proxyMode) && text("proxyURL", c.proxyURL) &&
            text("proxyUser", c.proxyUser) && text("proxyPassword", c.proxyPassword);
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

std::optional<ProxyUpdate> parseProxyUpdate(std::string_view json) {
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto mode = doc.find("proxyMode");
  if (mode == doc.end() || !mode->is_string()) return std::nullopt;
  ProxyUpdate u;
  u.mode = mode->get<std::string>();
  auto text = [&](const char* name) {
    auto it = doc.find(name);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  u.url = text("proxyURL");
  u.user = text("proxyUser");
  u.password = text("proxyPassword");
  auto clear = doc.find("proxyPasswordClear");
  u.clearPassword = clear != doc.end() && clear->is_boolean() && clear->get<bool>();
  return u;
}

void Settings::load() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::stringstream buf;
  buf << in.rdbuf();
  auto parsed = parseConfig(buf.str());
  Config c = parsed.ok() ? parsed.value() : Config{};
  if (!c.proxyPassword.empty()) {
    // Protected for another user or on another computer: as if none were set.
    c.proxyPassword = unprotectSecret(c.proxyPassword).value_or(std::string());
  }
  std::lock_guard lock(mu_);
  cfg_ = std::move(c);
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

void Settings::setProxy(const ProxyUpdate& update) {
  if (update.mode != "system" && update.mode != "none" && update.mode != "manual") return;
  std::string url(trimSpace(update.url));
  std::string user = update.user;
  std::string password = update.password;
  if (auto parsed = parseURL(url); parsed.ok() && !parsed->userinfo.empty()) {
    const std::string& info = parsed->userinfo;
    size_t colon = info.find(':');
    if (user.empty()) user = unescaped(info.substr(0, colon));
    if (password.empty() && colon != std::string::npos) password = unescaped(info.substr(colon + 1));
    parsed->userinfo.clear();
    url = parsed->str();
  }
  std::lock_guard lock(mu_);
  cfg_.proxyMode = update.mode;
  cfg_.proxyURL = url;
  cfg_.proxyUser = user;
  if (update.clearPassword) cfg_.proxyPassword.clear();
  if (!password.empty()) cfg_.proxyPassword = password;
  saveLocked();
}

void Settings::saveLocked() { writeOwnerOnlyFile(file_, configFileText(cfg_)); }

}  // namespace vnl
