#include "dict/dictionary.h"

#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "core/json_write.h"

namespace vnl {
namespace {

// Decodes a JSON array of objects whose values are texts. Nothing when the text does not decode.
std::optional<std::vector<DictEntry>> decodeEntries(std::string_view bytes) {
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
  // A user file saved in a legacy code page still decodes: its stray bytes become U+FFFD (those
  // words then match nothing) instead of costing the user the whole file.
  std::string text;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())))
      .toUTF8String(text);

  // The parser skips a leading byte-order mark, which some editors write.
  auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  std::vector<DictEntry> entries;
  if (doc.is_null()) return entries;
  if (!doc.is_array()) return std::nullopt;
  entries.reserve(doc.size());
  for (const auto& element : doc) {
    DictEntry& entry = entries.emplace_back();
    if (element.is_null()) continue;
    if (!element.is_object()) return std::nullopt;
    for (const auto& [key, value] : element.items()) {
      if (value.is_string()) {
        entry.emplace(key, value.get_ref<const std::string&>());
      } else if (value.is_null()) {
        entry.emplace(key, std::string());
      } else {
        return std::nullopt;
      }
    }
  }
  return entries;
}

// The whole file, or nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

}  // namespace

Dictionary::Dictionary(std::vector<DictEntry> entries) : Entries(std::move(entries)) {
  for (size_t i = 0; i < Entries.size(); ++i) {
    const auto n = static_cast<uint32_t>(i);
    for (const auto& [key, value] : Entries[i]) {
      Hits& h = index[foldKey(value)];
      if (h.any == kNone) h.any = n;
      if (h.word == kNone && key != kOSMKey) h.word = n;
    }
  }
}

Dictionary::Dictionary(Dictionary&& other) {
  std::unique_lock lock(other.mu);
  Entries = std::move(other.Entries);
  index = std::move(other.index);
  other.Entries.clear();
  other.index.clear();
}

std::string Dictionary::Translate(std::string_view keyword, std::string_view lang) const {
  const std::string key = foldKey(keyword);
  std::shared_lock lock(mu);
  auto hit = index.find(key);
  if (hit == index.end()) return std::string(keyword);
  const DictEntry& entry = Entries[hit->second.any];
  auto word = entry.find(lang);
  if (word == entry.end() || word->second.empty()) return std::string(keyword);
  return word->second;
}

std::string Dictionary::OSMTags(std::string_view keyword) const {
  const std::string key = foldKey(keyword);
  std::shared_lock lock(mu);
  auto hit = index.find(key);
  if (hit == index.end() || hit->second.word == kNone) return std::string();
  const DictEntry& entry = Entries[hit->second.word];
  auto tags = entry.find(kOSMKey);
  return tags == entry.end() ? std::string() : tags->second;
}

std::string Dictionary::keywordsJSON() const {
  std::shared_lock lock(mu);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& entry : Entries) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : entry) object[key] = value;
    list.push_back(std::move(object));
  }
  return writeJSON(list);
}

Dictionary loadDictionary(std::string_view builtin, const std::filesystem::path& userFile) {
  std::vector<DictEntry> builtinEntries = decodeEntries(builtin).value_or(std::vector<DictEntry>());
  std::optional<std::vector<DictEntry>> user;
  if (auto data = readWholeFile(userFile)) user = decodeEntries(*data);
  if (!user) return Dictionary(std::move(builtinEntries));
  std::vector<DictEntry>& entries = *user;
  entries.insert(entries.end(), std::make_move_iterator(builtinEntries.begin()),
                 std::make_move_iterator(builtinEntries.end()));
  return Dictionary(std::move(entries));
}

namespace {
std::atomic<const Dictionary*> gProcessDictionary{nullptr};
}  // namespace

void setProcessDictionary(const Dictionary* d) { gProcessDictionary.store(d); }

const Dictionary* processDictionary() { return gProcessDictionary.load(); }

}  // namespace vnl
