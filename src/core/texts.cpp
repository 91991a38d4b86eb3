#include "core/texts.h"

#include <nlohmann/json.hpp>

namespace vnl {

Result<Texts> Texts::parse(std::string_view json) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    return Error::failed(e.what());
  }
  if (!doc.is_object()) return Error::failed("the catalogue is not a JSON object");
  Texts t;
  for (auto& [lang, table] : doc.items()) {
    if (!table.is_object()) return Error::failed("language \"" + lang + "\" is not an object");
    Table& out = t.langs_[lang];
    for (auto& [key, text] : table.items()) {
      if (!text.is_string()) {
        return Error::failed("text \"" + key + "\" of language \"" + lang + "\" is not a string");
      }
      out.emplace(key, text.get<std::string>());
    }
  }
  return t;
}

const std::string* Texts::find(std::string_view lang, std::string_view key) const {
  auto l = langs_.find(lang);
  if (l == langs_.end()) return nullptr;
  auto k = l->second.find(std::string(key));
  if (k == l->second.end() || k->second.empty()) return nullptr;
  return &k->second;
}

std::string Texts::textFor(std::string_view lang, std::string_view key) const {
  if (const auto* s = find(lang, key)) return *s;
  if (const auto* s = find("en", key)) return *s;
  return std::string(key);
}

bool Texts::hasLanguage(std::string_view lang) const { return langs_.find(lang) != langs_.end(); }

}  // namespace vnl
