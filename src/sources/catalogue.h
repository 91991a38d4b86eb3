// The fixed, ordered catalogue of every source: the 15 national directories, then one
// OpenStreetMap source per country of osmCountries().
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/source.h"

namespace vnl {

struct OsmCountry {
  std::string_view country;  // ISO code, upper case
  std::string_view lang;     // language code keywords are translated into
};

// The 36 countries with an OpenStreetMap source, in catalogue order.
const std::vector<OsmCountry>& osmCountries();

// All sources in catalogue order. Built on first use (after the start-up settings are final) and
// never changed; the instances live for the whole process.
const std::vector<Source*>& sourceCatalogue();

// The first catalogue entry whose ID() equals id exactly, or nullptr.
Source* sourceByID(std::string_view id);

// One row per catalogue entry, "ready" true, followed by the announced sources not offered yet.
std::vector<SourceInfo> allSourceInfo();

}  // namespace vnl
