// The built-in keyword dictionary web/keywords.json: its shape, the entries and values other parts of
// the program rely on, tag filters the OpenStreetMap source can read, words in their language's
// script, and every word reaching its own entry through the dictionary's lookups.
#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dict/dictionary.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using OrderedJson = nlohmann::ordered_json;

const std::string kPath = VNL_SOURCE_DIR "/web/keywords.json";

constexpr std::array<std::string_view, 27> kKeys = {"fr", "de", "it", "es", "en", "nl", "pt", "nb", "sv",
                                                    "da", "fi", "is", "fo", "pl", "cs", "sk", "ca", "osm",
                                                    "hu", "ro", "bg", "el", "hr", "sl", "et", "lv", "lt"};

// The trades by their English word, in file order.
constexpr std::array<std::string_view, 95> kEnglish = {"dentist",
                                                       "general practitioner",
                                                       "physiotherapist",
                                                       "pharmacy",
                                                       "veterinarian",
                                                       "optician",
                                                       "psychologist",
                                                       "osteopath",
                                                       "nurse",
                                                       "lawyer",
                                                       "notary",
                                                       "accountant",
                                                       "real estate agent",
                                                       "insurance",
                                                       "bank",
                                                       "architect",
                                                       "surveyor",
                                                       "translator",
                                                       "advertising agency",
                                                       "web design",
                                                       "IT services",
                                                       "printing",
                                                       "photographer",
                                                       "plumber",
                                                       "electrician",
                                                       "heating engineer",
                                                       "roofer",
                                                       "carpenter",
                                                       "timber framer",
                                                       "bricklayer",
                                                       "painter",
                                                       "tiler",
                                                       "locksmith",
                                                       "glazier",
                                                       "landscaper",
                                                       "construction company",
                                                       "cleaning company",
                                                       "removals",
                                                       "air conditioning",
                                                       "kitchen studio",
                                                       "windows",
                                                       "solar panels",
                                                       "car repair",
                                                       "car dealer",
                                                       "body shop",
                                                       "tyres",
                                                       "driving school",
                                                       "taxi",
                                                       "car rental",
                                                       "haulage",
                                                       "restaurant",
                                                       "pizzeria",
                                                       "café",
                                                       "bakery",
                                                       "patisserie",
                                                       "butcher",
                                                       "caterer",
                                                       "hotel",
                                                       "campsite",
                                                       "travel agency",
                                                       "supermarket",
                                                       "florist",
                                                       "hairdresser",
                                                       "barber",
                                                       "beauty salon",
                                                       "nail salon",
                                                       "massage",
                                                       "gym",
                                                       "yoga",
                                                       "tattoo studio",
                                                       "jeweller",
                                                       "clothing store",
                                                       "shoe shop",
                                                       "furniture",
                                                       "hardware store",
                                                       "bookshop",
                                                       "bike shop",
                                                       "appliances",
                                                       "phone shop",
                                                       "pet shop",
                                                       "language school",
                                                       "nursery",
                                                       "nursing home",
                                                       "funeral director",
                                                       "recruitment agency",
                                                       "security company",
                                                       "dry cleaner",
                                                       "cobbler",
                                                       "tailor",
                                                       "wedding planner",
                                                       "event agency",
                                                       "wine shop",
                                                       "brewery",
                                                       "farm",
                                                       "self storage"};

// Words that stand in two entries on purpose: the earlier entry is the one every lookup finds.
const std::set<std::pair<std::string, std::string>> kSharedWords = {{"sv", "timmerman"},
                                                                    {"is", "flutningar"}};

class KeywordsData : public testing::Test {
 protected:
  void SetUp() override {
    text_ = test::readFile(kPath);
    data_ = OrderedJson::parse(text_, nullptr, /*allow_exceptions=*/false);
    ASSERT_TRUE(data_.is_array()) << kPath << " is not a JSON array";
    ASSERT_EQ(data_.size(), kEnglish.size());
    for (const auto& entry : data_) {
      ASSERT_TRUE(entry.is_object());
      ASSERT_TRUE(entry.contains("en") && entry["en"].is_string());
    }
  }

  // The entry of the trade with this English word.
  const OrderedJson& entry(std::string_view en) const {
    for (const auto& e : data_) {
      if (e["en"] == en) return e;
    }
    static const OrderedJson kNone = OrderedJson::object();
    ADD_FAILURE() << "no entry \"" << en << "\"";
    return kNone;
  }

  std::string text_;
  OrderedJson data_;
};

TEST_F(KeywordsData, EntriesFollowTheTradeListWithAllKeysInOrder) {
  for (size_t i = 0; i < data_.size(); ++i) {
    const auto& e = data_[i];
    SCOPED_TRACE("entry " + std::to_string(i) + " " + e["en"].get<std::string>());
    EXPECT_EQ(e["en"], kEnglish[i]);
    std::vector<std::string> keys;
    for (const auto& [key, value] : e.items()) {
      keys.push_back(key);
      ASSERT_TRUE(value.is_string()) << key;
      const auto& word = value.get_ref<const std::string&>();
      EXPECT_FALSE(word.empty()) << key;
      EXPECT_TRUE(word.empty() ||
                  (word.front() != ' ' && word.back() != ' ' && word.find("  ") == std::string::npos &&
                   word.find_first_of("\t\r\n") == std::string::npos))
          << key << ": \"" << word << "\" has stray white space";
    }
    EXPECT_EQ(keys, std::vector<std::string>(kKeys.begin(), kKeys.end()));
  }
}

TEST_F(KeywordsData, FirstEntryIsDentist) {
  const OrderedJson want = OrderedJson::parse(R"({
    "fr": "dentiste", "de": "Zahnarzt", "it": "dentista", "es": "dentista", "en": "dentist",
    "nl": "tandarts", "pt": "dentista", "nb": "tannlege", "sv": "tandläkare", "da": "tandlæge",
    "fi": "hammaslääkäri", "is": "tannlæknir", "fo": "tannlækni", "pl": "dentysta", "cs": "zubař",
    "sk": "zubár", "ca": "dentista", "osm": "amenity=dentist|healthcare=dentist", "hu": "fogorvos",
    "ro": "stomatolog", "bg": "зъболекар", "el": "οδοντίατρος", "hr": "stomatolog",
    "sl": "zobozdravnik", "et": "hambaarst", "lv": "zobārsts", "lt": "odontologas"})");
  EXPECT_EQ(data_[0], want);
}

// Values that other parts of the program and its users depend on.
TEST_F(KeywordsData, FixedValues) {
  struct Case {
    std::string_view en, key, want;
  };
  const Case cases[] = {
      {"pharmacy", "osm", "amenity=pharmacy"},
      {"psychologist", "osm", "healthcare=psychotherapist|healthcare:speciality~psycholog"},
      {"web design", "osm", "office=it&website|craft=web_design"},
      {"pizzeria", "osm", "amenity=restaurant&cuisine~pizza"},
      {"barber", "osm", "shop=barber|shop=hairdresser&hairdresser~barber"},
      {"carpenter", "osm", "craft=carpenter|craft=joiner"},
      {"pharmacy", "fr", "pharmacie"},
      {"carpenter", "nl", "timmerman"},
      {"timber framer", "sv", "timmerman"},
      {"removals", "is", "flutningar"},
      {"haulage", "is", "flutningar"},
      {"dentist", "sv", "tandläkare"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.en) + " / " + std::string(c.key));
    EXPECT_EQ(entry(c.en).value(std::string(c.key), ""), c.want);
  }
}

// A condition is key "=" value, key "~" pattern or a bare key, keys as the OpenStreetMap source
// reads them ([a-z_:]+). Stricter than that reader, which turns anything else into an existence
// test of a tag named by the whole text and so would hide a typo.
bool wellFormedCondition(std::string_view c) {
  auto isKey = [](char ch) { return (ch >= 'a' && ch <= 'z') || ch == '_' || ch == ':'; };
  auto isValue = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_'; };
  size_t i = 0;
  while (i < c.size() && isKey(c[i])) ++i;
  if (i == 0) return false;
  if (i == c.size()) return true;
  if (c[i] != '=' && c[i] != '~') return false;
  std::string_view value = c.substr(i + 1);
  if (value.empty()) return false;
  for (char ch : value) {
    if (!isValue(ch)) return false;
  }
  return true;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t end = s.find(sep, start);
    parts.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

TEST(TagFilterCheck, TellsWellFormedFromBroken) {
  for (auto ok : {"amenity=dentist", "healthcare:speciality~psycholog", "website", "service:vehicle:x=yes"}) {
    EXPECT_TRUE(wellFormedCondition(ok)) << ok;
  }
  for (auto bad : {"", "=dentist", "amenity=", "Amenity=dentist", "amenity = dentist", "amenity==dentist",
                   "shop-car", "shop=Car"}) {
    EXPECT_FALSE(wellFormedCondition(bad)) << bad;
  }
}

TEST_F(KeywordsData, TagFiltersAreWellFormed) {
  for (const auto& e : data_) {
    const std::string filter = e.value("osm", "");
    SCOPED_TRACE(e["en"].get<std::string>() + ": " + filter);
    for (auto alternative : split(filter, '|')) {
      for (auto condition : split(alternative, '&')) {
        EXPECT_TRUE(wellFormedCondition(condition)) << "\"" << condition << "\"";
      }
    }
  }
}

// The code points of a UTF-8 text; an invalid sequence yields U+FFFD.
std::vector<char32_t> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (n < 0 || i + n >= s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t cp = n == 0 ? b : b & (0x3F >> n);
    bool valid = true;
    for (int k = 1; k <= n; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      valid = valid && (c >> 6) == 2;
      cp = (cp << 6) | (c & 0x3F);
    }
    out.push_back(valid ? cp : 0xFFFD);
    i += valid ? n + 1 : 1;
  }
  return out;
}

// The writing system of a letter, as far as this file needs to tell them apart.
std::string_view scriptOf(char32_t cp) {
  if ((cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') ||
      (cp >= 0xC0 && cp <= 0x24F && cp != 0xD7 && cp != 0xF7)) {
    return "Latin";
  }
  if ((cp >= 0x370 && cp <= 0x3FF) || (cp >= 0x1F00 && cp <= 0x1FFF)) return "Greek";
  if (cp >= 0x400 && cp <= 0x4FF) return "Cyrillic";
  return "other";
}

// Greek and Bulgarian words are written in their own scripts, every other language in Latin
// letters; a stray letter of another script is a word of the wrong language or a look-alike.
TEST_F(KeywordsData, WordsAreInTheirLanguagesScript) {
  for (const auto& e : data_) {
    for (const auto& [key, value] : e.items()) {
      if (key == "osm") continue;
      const std::string_view want = key == "el" ? "Greek" : key == "bg" ? "Cyrillic" : "Latin";
      const auto& word = value.get_ref<const std::string&>();
      for (char32_t cp : codePoints(word)) {
        if (cp == U' ' || cp == U'-' || cp == U'\'') continue;
        EXPECT_EQ(scriptOf(cp), want)
            << key << ": \"" << word << "\" holds U+" << std::hex << static_cast<uint32_t>(cp);
      }
    }
  }
}

// Lookups take the first entry holding a word, so a word that an earlier entry also holds would
// never reach its own entry.
TEST_F(KeywordsData, EveryWordFindsItsOwnEntry) {
  test::TempDir dir;
  const Dictionary dict = loadDictionary(text_, dir / "motscles.json");
  for (const auto& e : data_) {
    const auto& en = e["en"].get_ref<const std::string&>();
    for (const auto& [key, value] : e.items()) {
      if (key == "osm") continue;
      const auto& word = value.get_ref<const std::string&>();
      if (kSharedWords.contains({key, word})) continue;
      EXPECT_EQ(dict.Translate(word, "en"), en) << key << ": \"" << word << "\"";
      EXPECT_EQ(dict.OSMTags(word), e["osm"]) << key << ": \"" << word << "\"";
    }
  }
}

// The lookups that the dictionary promises for the built-in table.
TEST_F(KeywordsData, LookupsOfTheBuiltInTable) {
  test::TempDir dir;
  const Dictionary dict = loadDictionary(text_, dir / "motscles.json");
  struct Case {
    std::string keyword, lang, translation, tags;
  };
  const Case cases[] = {
      {"Zahnarzt", "it", "dentista", "amenity=dentist|healthcare=dentist"},
      {"ZAHNARZT", "it", "dentista", "amenity=dentist|healthcare=dentist"},
      {"zahnarzt  ", "it", "dentista", "amenity=dentist|healthcare=dentist"},
      {"dentiste", "it", "dentista", "amenity=dentist|healthcare=dentist"},
      {"tandläkare", "en", "dentist", "amenity=dentist|healthcare=dentist"},
      {"tandlaekare", "en", "dentist", "amenity=dentist|healthcare=dentist"},
      {"tandlakare", "en", "tandlakare", ""},
      {"Klempnerei", "fr", "Klempnerei", ""},
      {"timmerman", "en", "carpenter", "craft=carpenter|craft=joiner"},
      {"flutningar", "en", "removals", "office=moving_company"},
      {"amenity=pharmacy", "fr", "pharmacie", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    EXPECT_EQ(dict.Translate(c.keyword, c.lang), c.translation);
    EXPECT_EQ(dict.OSMTags(c.keyword), c.tags);
  }
}

}  // namespace
}  // namespace vnl
