// The listing record shared by every source, the store, the state feed and the exports, and the
// search request handed to a source.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vnl {

// One listing. Key is unique across all sources: source id + ":" + the directory's own id, or
// "osm:" + element type + "/" + element number for OpenStreetMap.
struct Business {
  std::string key;
  std::string source;   // catalogue id (may be a sibling id of the same directory family)
  std::string country;  // ISO 3166-1 alpha-2, upper case
  std::string name;
  std::string category;
  std::string street;
  std::string zip;
  std::string city;
  std::string district;
  std::string region;
  std::string phone;
  std::string email;
  std::string website;
  double rating = 0;    // 0 when none
  int64_t reviews = 0;  // 0 when none
  double lat = 0;       // WGS 84; 0 when unknown
  double lon = 0;
  std::string url;       // the listing's page in the directory (or the map element)
  std::string keyword;   // keyword as sent to the directory
  std::string location;  // place as the user typed it, trimmed

  bool operator==(const Business&) const = default;
};

// A listing's members as views, for code that only reads them (the exports, the store's own
// listings): over a Business, or over a stored listing's bytes. Valid while what it views lives.
struct BusinessView {
  std::string_view key, source, country, name, category, street, zip, city, district, region, phone, email,
      website;
  double rating = 0;
  int64_t reviews = 0;
  double lat = 0;
  double lon = 0;
  std::string_view url, keyword, location;

  BusinessView() = default;
  BusinessView(const Business& b);  // NOLINT(google-explicit-constructor): a view of any listing
  Business toBusiness() const;
};

// Appends the JSON form: an object with all 20 members in field order, none omitted.
void appendBusinessJSON(std::string& out, const Business& b);
std::string businessJSON(const Business& b);

// Reads a JSON array of listings in their JSON form (the results file), or null for none. Missing
// members keep their zero value, unknown members are ignored. Streams through the text without
// building a document, so large files load quickly. Any other shape, an element that is not an
// object, or a member of the wrong type, is an error. A number the member's type cannot hold
// ("reviews" beyond the 64-bit range) reads as 0 for that member; the listing stays.
Result<std::vector<Business>> parseBusinessArray(std::string_view json);
// The same reading from a stream, handing each listing to each as soon as it is complete, so that
// no more than one listing is held besides what each keeps.
//
// With leftOut, an element of the array that does not read as a listing (a member of the wrong
// type, an element that is not an object: a number, a text, a list, null) is left out and counted
// there instead of failing the reading; the listings around it are handed over as usual. The text
// must still be one whole JSON array, or null: anything else is an error, whatever was handed over.
Status readBusinessArray(std::istream& in, const std::function<void(Business&&)>& each,
                         size_t* leftOut = nullptr);

// One search handed to a source.
struct Query {
  std::string keyword;     // trimmed and, on request, translated
  std::string location;    // trimmed; empty means the whole country
  int64_t maxResults = 0;  // 0 or less: no limit
};

}  // namespace vnl
