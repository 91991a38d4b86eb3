// Keyword dictionary: folding, translation, tag lookup, the user file and the keywords reply.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "dict/dictionary.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

TEST(FoldKey, LowerCasesReplacesAndTrims) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"umlaut and trailing space", "Zahnärzte ", "zahnaerzte"},
      {"accents, inner space kept", "Médecin Généraliste", "medecin generaliste"},
      {"sharp s", "Straße", "strasse"},
      {"capital sharp s", "STRAẞE", "strasse"},
      {"swedish a-umlaut", "Tandläkare", "tandlaekare"},
      {"all 21 letters, capital", "ÉÈÊËÀÂÁÄÖÓÔÜÚÙÛÇÍÎÏÑ", "eeeeaaaaeoeooueuuuciiin"},
      {"all 21 letters, small", "éèêëàâáäöóôüúùûßçíîïñ", "eeeeaaaaeoeooueuuussciiin"},
      {"other letters stay", "ÅØÆČŁĀĖåøæ", "åøæčłāėåøæ"},
      {"greek final sigma", "ΟΔΟΝΤΊΑΤΡΟΣ", "οδοντίατρος"},
      {"cyrillic", "Зъболекар", "зъболекар"},
      {"full case mapping of dotted I", "İzmir", "i\u0307zmir"},
      {"unicode space at both ends", "\u00a0\u3000\tDentiste\u2003\n", "dentiste"},
      {"inner white space neither removed nor collapsed", " a \u00a0 b  ", "a \u00a0 b"},
      {"digits, hyphen, apostrophe", "Bed-&-Breakfast l'ÉTÉ 24", "bed-&-breakfast l'ete 24"},
      {"only space", " \u2003 ", ""},
      {"invalid byte", "caf\xe9", "caf\ufffd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(foldKey(c.in), c.want);
  }
}

// Entries shaped like the built-in table, with the collisions it is known to contain.
constexpr const char* kTable = R"([
  {"fr": "dentiste", "de": "Zahnarzt", "it": "dentista", "en": "dentist", "pt": "",
   "sv": "tandläkare", "osm": "amenity=dentist|healthcare=dentist", "el": "οδοντίατρος"},
  {"fr": "pharmacie", "de": "Apotheke", "en": "pharmacy", "osm": "amenity=pharmacy"},
  {"fr": "menuisier", "en": "carpenter", "nl": "timmerman", "sv": "snickare",
   "osm": "craft=carpenter|craft=joiner"},
  {"fr": "charpentier", "en": "timber framer", "nl": "timmerbedrijf", "sv": "timmerman",
   "osm": "craft=carpenter"},
  {"fr": "déménagement", "en": "removals", "is": "flutningar", "osm": "office=moving_company"},
  {"fr": "transport routier", "en": "haulage", "is": "flutningar", "osm": "office=logistics"}
])";

TEST(Dictionary, TranslateAndOSMTags) {
  const Dictionary d = loadDictionary(kTable, "");
  const std::string dentistTags = "amenity=dentist|healthcare=dentist";
  struct Case {
    const char* name;
    std::string keyword, lang, translated, tags;
  } cases[] = {
      {"german word", "Zahnarzt", "it", "dentista", dentistTags},
      {"upper case", "ZAHNARZT", "it", "dentista", dentistTags},
      {"trailing spaces", "zahnarzt   ", "it", "dentista", dentistTags},
      {"french word", "dentiste", "it", "dentista", dentistTags},
      {"unicode space around", "\u00a0Dentiste\u3000", "it", "dentista", dentistTags},
      {"word returned as stored", "DENTISTE", "de", "Zahnarzt", dentistTags},
      {"greek capitals with final sigma", "ΟΔΟΝΤΊΑΤΡΟΣ", "en", "dentist", dentistTags},
      {"unknown word unchanged", "Klempnerei", "it", "Klempnerei", ""},
      {"unknown phrase keeps case and spacing", " Klempner  Ei ", "it", " Klempner  Ei ", ""},
      {"empty language value gives keyword as given", "Zahnarzt ", "pt", "Zahnarzt ", dentistTags},
      {"missing language gives keyword as given", "zahnarzt", "nb", "zahnarzt", dentistTags},
      {"first entry wins: nl before sv", "timmerman", "en", "carpenter", "craft=carpenter|craft=joiner"},
      {"first entry wins: is shared", "flutningar", "en", "removals", "office=moving_company"},
      {"a-umlaut typed", "tandläkare", "en", "dentist", dentistTags},
      {"a-umlaut folded by hand", "Tandlaekare", "en", "dentist", dentistTags},
      {"a-umlaut dropped matches nothing", "tandlakare", "en", "tandlakare", ""},
      {"tag filter takes part in translation only", "amenity=pharmacy", "fr", "pharmacie", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(d.Translate(c.keyword, c.lang), c.translated);
    EXPECT_EQ(d.OSMTags(c.keyword), c.tags);
  }
}

TEST(Dictionary, TranslationFindsItsEntryAgain) {
  const Dictionary d = loadDictionary(kTable, "");
  for (const char* lang : {"fr", "de", "it", "en", "sv", "el"}) {
    SCOPED_TRACE(lang);
    EXPECT_EQ(d.OSMTags(d.Translate("Zahnarzt", lang)), "amenity=dentist|healthcare=dentist");
  }
}

TEST(Dictionary, UserFile) {
  // Keys out of order and a text with '&' show the reply's key order and escaping.
  constexpr const char* kBuiltin = R"([
    {"fr": "dentiste", "de": "Zahnarzt", "osm": "amenity=dentist"},
    {"osm": "amenity=restaurant&cuisine~pizza", "en": "pizzeria"}
  ])";
  const std::string builtinReply = R"({"de":"Zahnarzt","fr":"dentiste","osm":"amenity=dentist"},)"
                                   R"({"en":"pizzeria","osm":"amenity=restaurant\u0026cuisine~pizza"}])";
  const std::string builtinOnly = "[" + builtinReply;
  const std::string userEntry = R"([{"fr": "dentiste", "de": "Zahnarztpraxis"}])";

  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no file at the path
    std::string translated, tags, reply;
  } cases[] = {
      {"no file", std::nullopt, "Zahnarzt", "amenity=dentist", builtinOnly},
      {"user entry first, wins without osm", userEntry, "Zahnarztpraxis", "",
       R"([{"de":"Zahnarztpraxis","fr":"dentiste"},)" + builtinReply},
      {"entries in file order", R"([{"en": "b"}, {"en": "a"}])", "Zahnarzt", "amenity=dentist",
       R"([{"en":"b"},{"en":"a"},)" + builtinReply},
      {"number value ignores the whole file",
       R"([{"fr": "dentiste", "de": "Zahnarztpraxis"}, {"en": "x", "n": 3}])", "Zahnarzt", "amenity=dentist",
       builtinOnly},
      {"null gives no entries", "null", "Zahnarzt", "amenity=dentist", builtinOnly},
      {"empty array", " [ ] ", "Zahnarzt", "amenity=dentist", builtinOnly},
      {"object instead of array", R"({"fr": "dentiste", "de": "Zahnarztpraxis"})", "Zahnarzt",
       "amenity=dentist", builtinOnly},
      {"element not an object", R"([{"fr": "dentiste", "de": "Zahnarztpraxis"}, "x"])", "Zahnarzt",
       "amenity=dentist", builtinOnly},
      {"nested value", R"([{"fr": "dentiste", "de": ["Zahnarztpraxis"]}])", "Zahnarzt", "amenity=dentist",
       builtinOnly},
      {"boolean value", R"([{"fr": "dentiste", "de": true}])", "Zahnarzt", "amenity=dentist", builtinOnly},
      {"not JSON", "fr=dentiste", "Zahnarzt", "amenity=dentist", builtinOnly},
      {"empty file", "", "Zahnarzt", "amenity=dentist", builtinOnly},
      {"trailing comma", R"([{"fr": "dentiste", "de": "Zahnarztpraxis"},])", "Zahnarzt", "amenity=dentist",
       builtinOnly},
      {"text after the array", userEntry + " []", "Zahnarzt", "amenity=dentist", builtinOnly},
      {"null element and null value", R"([null, {"fr": "dentiste", "de": null}])", "dentiste", "",
       R"([{},{"de":"","fr":"dentiste"},)" + builtinReply},
      {"byte-order mark", "\xef\xbb\xbf" + userEntry, "Zahnarztpraxis", "",
       R"([{"de":"Zahnarztpraxis","fr":"dentiste"},)" + builtinReply},
      {"legacy code page byte", "[{\"fr\": \"dentiste\", \"de\": \"Zahn\xe4rzte\"}]", "Zahn\ufffdrzte", "",
       "[{\"de\":\"Zahn\ufffdrzte\",\"fr\":\"dentiste\"}," + builtinReply},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto path = dir / "motscles.json";
    if (c.file) test::writeFile(path, *c.file);
    // Held the way the program holds it: one shared, read-only table.
    const auto d = std::make_shared<const Dictionary>(loadDictionary(kBuiltin, path));
    EXPECT_EQ(d->Translate("dentiste", "de"), c.translated);
    EXPECT_EQ(d->OSMTags("dentiste"), c.tags);
    EXPECT_EQ(d->keywordsJSON(), c.reply);
  }
}

TEST(Dictionary, UnreadableUserFileOrBrokenBuiltin) {
  test::TempDir dir;
  const Dictionary folder = loadDictionary(kTable, dir.path());
  EXPECT_EQ(folder.Translate("dentiste", "de"), "Zahnarzt");

  struct Case {
    const char* name;
    std::string builtin;
  } cases[] = {{"empty table", "[]"}, {"not JSON", "[{"}, {"number value", R"([{"de": 1}])"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Dictionary d = loadDictionary(c.builtin, dir / "missing.json");
    EXPECT_EQ(d.Translate("Zahnarzt", "it"), "Zahnarzt");
    EXPECT_EQ(d.OSMTags("Zahnarzt"), "");
    EXPECT_EQ(d.keywordsJSON(), "[]");
  }
}

}  // namespace
}  // namespace vnl
