// Realistic stored listings for measurements at scale: directories of several countries, names,
// streets and places in their own languages and scripts, phones, e-mail addresses, web sites,
// ratings and coordinates, and now and then a quote, a backslash, an ampersand or a line break
// that the results file must escape. About 470 bytes of results-file JSON per listing.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/business.h"

namespace vnl::bench {

// Listing i of every generated store; the same i always gives the same listing, and no two
// listings share a key.
Business realisticListing(uint64_t i);

// Writes listings 0 to n-1 as a results file, byte for byte as the store saves it. Returns the
// number of bytes written, or 0 when the file could not be written.
uint64_t writeRealisticResults(const std::filesystem::path& file, uint64_t n);

}  // namespace vnl::bench
