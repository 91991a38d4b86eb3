// Lookup speed of the keyword dictionary: Translate and OSMTags over every word of the built-in
// table "web/keywords.json", reported as lookups per second (items_per_second).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "dict/dictionary.h"

namespace vnl {
namespace {

std::string readBuiltinFile() {
  std::ifstream in(VNL_SOURCE_DIR "/web/keywords.json", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A stand-in of the built-in table's shape (95 entries, 27 keys, the same scripts and accents),
// used only while the real file holds no entries, so the benchmark still measures something.
std::string generatedTable() {
  const std::pair<const char*, const char*> dentist[] = {
      {"fr", "dentiste"},   {"de", "Zahnarzt"},         {"it", "dentista"},      {"es", "dentista"},
      {"en", "dentist"},    {"nl", "tandarts"},         {"pt", "dentista"},      {"nb", "tannlege"},
      {"sv", "tandläkare"}, {"da", "tandlæge"},         {"fi", "hammaslääkäri"}, {"is", "tannlæknir"},
      {"fo", "tannlækni"},  {"pl", "dentysta"},         {"cs", "zubař"},         {"sk", "zubár"},
      {"ca", "dentista"},   {"osm", "amenity=dentist"}, {"hu", "fogorvos"},      {"ro", "stomatolog"},
      {"bg", "зъболекар"},  {"el", "οδοντίατρος"},      {"hr", "stomatolog"},    {"sl", "zobozdravnik"},
      {"et", "hambaarst"},  {"lv", "zobārsts"},         {"lt", "odontologas"},
  };
  nlohmann::json table = nlohmann::json::array();
  for (int i = 0; i < 95; ++i) {
    nlohmann::json entry = nlohmann::json::object();
    for (const auto& [key, word] : dentist) entry[key] = std::string(word) + " " + std::to_string(i);
    table.push_back(std::move(entry));
  }
  return table.dump();
}

struct Table {
  Dictionary dict;
  std::vector<std::string> words;  // every value except the tag filters, in table order
  std::vector<std::string> langs;  // every key except the tag filter's
  bool generated = false;
};

Table makeTable() {
  std::string text = readBuiltinFile();
  auto doc = nlohmann::json::parse(text, nullptr, false);
  bool generated = !doc.is_array() || doc.empty();
  if (generated) {
    text = generatedTable();
    doc = nlohmann::json::parse(text);
  }
  Table t{loadDictionary(text, ""), {}, {}, generated};
  for (const auto& entry : doc) {
    for (const auto& [key, value] : entry.items()) {
      if (key == kOSMKey || !value.is_string()) continue;
      t.words.push_back(value.get<std::string>());
      if (&entry == &doc.front()) t.langs.push_back(key);
    }
  }
  if (t.langs.empty()) t.langs.push_back("en");
  return t;
}

const Table& table() {
  static const Table t = makeTable();
  return t;
}

void label(benchmark::State& state, const Table& t) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(t.words.size()));
  state.SetLabel(std::to_string(t.words.size()) + " words" +
                 (t.generated ? ", generated table (web/keywords.json has no entries)" : ""));
}

void BM_Translate(benchmark::State& state) {
  const Table& t = table();
  for (auto _ : state) {
    size_t lang = 0;
    for (const auto& word : t.words) {
      benchmark::DoNotOptimize(t.dict.Translate(word, t.langs[lang]));
      if (++lang == t.langs.size()) lang = 0;
    }
  }
  label(state, t);
}
BENCHMARK(BM_Translate);

void BM_OSMTags(benchmark::State& state) {
  const Table& t = table();
  for (auto _ : state) {
    for (const auto& word : t.words) benchmark::DoNotOptimize(t.dict.OSMTags(word));
  }
  label(state, t);
}
BENCHMARK(BM_OSMTags);

}  // namespace
}  // namespace vnl
