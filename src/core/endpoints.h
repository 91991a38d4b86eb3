// Addresses of every outside service, fixed at build time and kept in this one place. Directory
// defaults are the directories' public sites, the map services default to the public
// OpenStreetMap services, and the maker's endpoints default to empty (feature off) unless the
// build sets them. Tests replace them at start through a JSON file named by VNL_ENDPOINTS.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vnl {

struct Endpoints {
  // Directory sites: scheme://host[:port], no trailing slash.
  std::string deGelbeseiten;
  std::string atHerold;
  std::string frPagesjaunes;  // France and Monaco
  std::string noGulesider;
  std::string seEniro;
  std::string dkKrak;
  std::string bePagesdor;
  std::string nlGoudengids;
  std::string luEditus;
  std::string chSearchch;  // base of the Swiss API, before "/tel/api/" (Switzerland, Liechtenstein)
  std::string grVrisko;
  std::string lt1551;
  std::string lvZl;          // Latvian search-result base, ending in "/"
  std::string searchchNs;    // namespace URI of the Swiss API's result elements
  std::string searchchSite;  // host of the Swiss directory's listing pages, beside the API's

  // OpenStreetMap services.
  std::array<std::string, 4> overpass;  // interpreter addresses, in server order
  std::string nominatim;                // base; "/search?..." is appended
  std::string osmSite;                  // no trailing slash; listing URL = site/type/number

  // The maker's service; an empty address switches its feature off.
  std::string version;
  std::string promo;
  std::string donate;
  std::string help;
  std::string stats;
  std::string counter;
  std::string statsForm;
  std::string statsFormIdField;
  std::string statsFormVersionField;
  std::string statsFormCountryField;
  std::string statsFormLangField;
  std::string makerSite;

  // Display names that carry the directories' web names.
  std::string searchchBrand;  // Swiss directory
  std::string lvDomain;       // Latvian directory's domain
  std::string ltDomain;       // Lithuanian directory's domain
};

// The built-in settings.
Endpoints defaultEndpoints();

// Replaces the members named in the JSON object text. Every member is optional; an unknown member,
// a member of the wrong type, an "overpass" that is not four texts, or text that is not a JSON
// object is an error, and then nothing is changed.
Status applyEndpointOverrides(Endpoints& e, std::string_view json);

// The process-wide settings. Set once at start, before any other thread runs; read-only after.
const Endpoints& endpoints();
void setEndpoints(Endpoints e);

// Applies the overrides file (the one named by VNL_ENDPOINTS) to the process-wide settings. A file
// that cannot be read or is invalid is an error.
Status loadEndpointsFile(const std::filesystem::path& file);

}  // namespace vnl
