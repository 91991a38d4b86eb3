// The interface text catalogue as shipped: 26 languages in the menu's order, each with every key
// of the English texts in the same order and with exactly its placeholders, its own name, and the
// exact English texts that the program and the exports rely on.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/texts.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using ordered_json = nlohmann::ordered_json;

// Read from web/i18n.json under VNL_SOURCE_DIR the first time a test asks for it, then shared by
// every test here.
const std::string& catalogueText() {
  static const std::string text = test::readFile(std::string(VNL_SOURCE_DIR) + "/web/i18n.json");
  return text;
}

const ordered_json& catalogue() {
  // ordered_json keeps keys in file order, which the order checks below need; a malformed file
  // makes parse throw on first use.
  static const ordered_json doc = ordered_json::parse(catalogueText());
  return doc;
}

// The placeholders of a text, sorted: "{n}", "{src}", ...
std::vector<std::string> placeholders(const std::string& text) {
  // Only letters, digits and underscores between braces count, so a brace pair holding anything
  // else is plain text.
  static const RE2 pattern(R"((\{[A-Za-z0-9_]+\}))");
  std::vector<std::string> out;
  re2::StringPiece rest(text);
  std::string found;
  while (RE2::FindAndConsume(&rest, pattern, &found)) out.push_back(found);
  // Sorting lets a translation place its placeholders in any order, while duplicates still have to
  // match.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(InterfaceTexts, EveryLanguageHasEveryKeyInOrderWithItsPlaceholders) {
  const std::vector<std::pair<std::string, std::string>> languages = {
      {"fr", "Français"},   {"de", "Deutsch"},  {"it", "Italiano"},    {"es", "Español"},
      {"ca", "Català"},     {"en", "English"},  {"nl", "Nederlands"},  {"pt", "Português"},
      {"nb", "Norsk"},      {"sv", "Svenska"},  {"da", "Dansk"},       {"fi", "Suomi"},
      {"is", "Íslenska"},   {"fo", "Føroyskt"}, {"pl", "Polski"},      {"cs", "Čeština"},
      {"sk", "Slovenčina"}, {"hu", "Magyar"},   {"ro", "Română"},      {"bg", "Български"},
      {"el", "Ελληνικά"},   {"hr", "Hrvatski"}, {"sl", "Slovenščina"}, {"et", "Eesti"},
      {"lv", "Latviešu"},   {"lt", "Lietuvių"}};
  const ordered_json& doc = catalogue();
  ASSERT_TRUE(doc.is_object());
  std::vector<std::string> codes;
  for (const auto& [code, texts] : doc.items()) codes.push_back(code);
  std::vector<std::string> wantCodes;
  for (const auto& [code, name] : languages) wantCodes.push_back(code);
  // The codes must appear in exactly the menu's order, not merely as the same set.
  ASSERT_EQ(codes, wantCodes);

  const ordered_json& en = doc["en"];
  // The English key count is fixed here, so adding or removing a text means updating this number.
  ASSERT_EQ(en.size(), 194u);
  std::vector<std::string> keys;
  for (const auto& [key, text] : en.items()) keys.push_back(key);

  for (const auto& [code, name] : languages) {
    SCOPED_TRACE(code);
    const ordered_json& lang = doc[code];
    EXPECT_EQ(lang["lang_name"], name);
    std::vector<std::string> langKeys;
    for (const auto& [key, text] : lang.items()) {
      langKeys.push_back(key);
      ASSERT_TRUE(text.is_string()) << key;
      const std::string value = text.get<std::string>();
      EXPECT_FALSE(value.empty()) << key;
      // A key that English lacks skips these checks but still fails the key-order comparison after
      // the loop.
      if (en.contains(key)) {
        const std::string english = en[key].get<std::string>();
        EXPECT_EQ(placeholders(value), placeholders(english)) << key << ": " << value;
        // Line breaks must match in number, as in keywords_ph, whose lines are shown one below
        // another.
        EXPECT_EQ(std::count(value.begin(), value.end(), '\n'),
                  std::count(english.begin(), english.end(), '\n'))
            << key;
      }
    }
    EXPECT_EQ(langKeys, keys) << "the same keys in the same order as English";
  }
}

TEST(InterfaceTexts, EnglishTextsThatOtherPartsRelyOn) {
  const ordered_json& en = catalogue()["en"];
  const std::map<std::string, std::string> fixed = {
      {"subtitle", "European business directory extractor"},
      {"show_all_c", "All countries ({n})"},
      {"page_of", "Page {p} / {n}"},
      {"whole_country", "whole country"},
      {"status_blocked", "blocked by site"},
      {"log_job_start", "Extraction started: {n} search(es)."},
      {"log_search_start", "{src}: \"{kw}\" in {loc}…"},
      {"log_search_done", "{src}: \"{kw}\" in {loc} — {n} new results."},
      {"log_error", "{src}: error — {err}"},
      {"log_osm_wait", "{src}: no OpenStreetMap server answered, trying again in {s} seconds…"},
      {"log_load_error",
       "{n} saved result(s) could not be read and were left out. The file as it was is kept in the data "
       "folder "
       "as {file}."},
      {"keywords_ph", "One per line, e.g.:\ndentist\nplumber"},
      {"locations_ph", "One per line: city, postcode or region\nEmpty = whole country"},
      {"update_available", "A new version ({v}) is available."},
      {"users_countries", "in {n} countries"},
      {"col_url", "Listing URL"},
      {"col_location", "Searched location"},
      {"sheet_name", "Results"},
      {"sheet_all", "All countries"},
      {"c_CZ", "Czechia"},
      {"c_FO", "Faroe Islands"},
  };
  // Each listed text must match to the character, including the ellipsis and dash characters.
  for (const auto& [key, text] : fixed) EXPECT_EQ(en[key], text) << key;
  // 36 country names, 19 column headers, 7 task statuses, 16 log lines.
  std::map<std::string, int> groups;
  for (const auto& [key, text] : en.items()) {
    for (const char* prefix : {"c_", "col_", "status_", "log_"}) {
      // rfind from position 0 can only match at the start, so this counts keys by prefix.
      if (key.rfind(prefix, 0) == 0) ++groups[prefix];
    }
  }
  EXPECT_EQ(groups, (std::map<std::string, int>{{"c_", 36}, {"col_", 19}, {"log_", 16}, {"status_", 7}}));
}

TEST(InterfaceTexts, TheServerReadsTheCatalogue) {
  // Texts::parse reads the same file content that the tests above checked.
  auto texts = Texts::parse(catalogueText());
  ASSERT_TRUE(texts.ok()) << texts.error().message();
  EXPECT_EQ(texts->textFor("de", "lang_name"), "Deutsch");
  // An unknown language reads English, and an unknown key in any language comes back as the key
  // itself.
  EXPECT_EQ(texts->textFor("xx", "col_name"), "Name") << "an unknown language reads English";
  EXPECT_EQ(texts->textFor("fr", "no_such_key"), "no_such_key");
  for (const char* lang : {"fr", "de", "el", "bg"}) {
    // Catches a country name copied from English into these languages instead of translated.
    EXPECT_NE(texts->textFor(lang, "c_DE"), "Germany") << lang << " names Germany in its own words";
  }
}

}  // namespace
}  // namespace vnl
