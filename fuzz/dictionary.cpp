// The user's dictionary file: loaded in front of a small built-in table, looked up, and written as
// the keywords reply, which in turn must load as a user file giving the same table.
#include "dict/dictionary.h"

#include "fuzz_support.h"

namespace {

constexpr std::string_view kBuiltin =
    R"([{"de":"Zahnarzt","en":"dentist","osm":"amenity=dentist"},{"de":"Bäcker","fr":"boulanger"}])";

const std::filesystem::path& folder() {
  static const vnl::fuzz::ScratchFolder f("dictionary");
  return f.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vnl;
  const std::string_view input = fuzz::text(data, size);
  const std::filesystem::path file = folder() / "motscles.json";
  fuzz::writeFile(file, input);
  const Dictionary d = loadDictionary(kBuiltin, file);
  for (std::string_view word :
       {std::string_view("dentist"), std::string_view("BÄCKER"), input.substr(0, 40)}) {
    (void)d.Translate(word, "de");
    (void)d.OSMTags(word);
  }
  const std::string table = d.keywordsJSON();
  fuzz::writeFile(file, table);
  fuzz::check(loadDictionary("", file).keywordsJSON() == table,
              "the keywords reply does not load as the same table");
  return 0;
}
