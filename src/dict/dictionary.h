// The keyword dictionary: a multilingual table of trades that translates a keyword into the
// language of each source and into an OpenStreetMap tag filter, and that the page receives whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dict/fold.h"

namespace vnl {

// One entry: a lower-case language code mapped to the word in that language, and kOSMKey mapped
// to the OpenStreetMap tag filter. Keys the program never asks for (a user file may bring any)
// are kept like the others. Keys iterate in byte order, the order the keywords reply writes them.
using DictEntry = std::map<std::string, std::string, std::less<>>;

// The key of an entry's OpenStreetMap tag filter ("amenity=dentist|healthcare=dentist").
inline constexpr std::string_view kOSMKey = "osm";

// The table, built once at start-up and never changed afterwards. Lookups may run from any thread.
//
// A lookup folds the keyword (foldKey) and finds the first entry, in table order, that holds a
// value with the same folded form. Translate compares all values of an entry, the tag filter
// included; OSMTags compares all values except the tag filter.
class Dictionary {
 public:
  // An empty table: every lookup misses.
  Dictionary() = default;
  // A table of the given entries, in this order (the first entry that matches wins).
  explicit Dictionary(std::vector<DictEntry> entries);

  // Moving is meant for handing the freshly loaded table to its owner, before any lookup.
  Dictionary(Dictionary&& other);
  Dictionary& operator=(Dictionary&&) = delete;
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;

  // The word of the keyword's entry in language lang (a key such as "de"), exactly as stored.
  // The keyword exactly as given when no entry matches or the entry has no non-empty value for
  // lang.
  std::string Translate(std::string_view keyword, std::string_view lang) const;

  // The tag filter of the keyword's entry, exactly as stored; the empty text when no entry
  // matches or the first matching entry has no tag filter (later entries are not consulted).
  std::string OSMTags(std::string_view keyword) const;

  // The body of the keywords reply: the whole table as compact JSON (the program's JSON writer,
  // no final line feed), an array of objects in table order, each with its keys in byte order;
  // "[]" for an empty table.
  std::string keywordsJSON() const;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  // For one folded value: the first entry holding it under any key, and the first holding it
  // under a key other than kOSMKey; kNone when there is none.
  struct Hits {
    uint32_t any = kNone;
    uint32_t word = kNone;
  };

  // Only ever taken for reading: the table does not change after construction. Guards Entries
  // and index.
  mutable std::shared_mutex mu;
  std::vector<DictEntry> Entries;
  // Every folded value of Entries, so that a lookup folds only the keyword. Built with the table,
  // in table order, keeping the first entry for each value.
  std::unordered_map<std::string, Hits> index;
};

// Builds the dictionary from the built-in file contents (a JSON array of objects whose values are
// texts) and the user file "motscles.json" at userFile. Never fails.
//
// The user file's entries, in file order, stand before all built-in entries, so a user entry
// wins every word it shares with a built-in one; nothing is merged or de-duplicated. The user file
// is ignored as a whole when it cannot be read or does not decode: not JSON, not an array, an
// element that is not an object, a value that is not a text. Decoding follows the common lenient
// rules: the JSON null as the whole file gives no user entries, a null element an empty entry, a
// null value an empty text; a UTF-8 byte-order mark is skipped and invalid UTF-8 bytes become
// U+FFFD. A built-in file that does not decode gives no built-in entries.
Dictionary loadDictionary(std::string_view builtin, const std::filesystem::path& userFile);

// The process-wide dictionary that sources consult (OpenStreetMap tag filters). Set once at start,
// before any job runs; nullptr until then (and in tests that set none).
void setProcessDictionary(const Dictionary* d);
const Dictionary* processDictionary();

}  // namespace vnl
