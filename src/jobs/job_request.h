// The start request of a job, as the page posts it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vnl {

struct JobRequest {
  std::vector<std::string> sources;  // catalogue ids
  std::vector<std::string> keywords;
  std::vector<std::string> locations;  // empty: the whole country
  bool translate = false;
  int64_t maxPerSearch = 0;  // 0: no limit
  int64_t delayMs = 0;       // below 300 counts as 300
  bool detailEmail = false;
  bool websiteEmail = false;
  bool dedupeByPhone = false;
  std::string searchChKey;
  bool keepNoPromo = false;
};

// Decodes the JSON body. Members it does not know are ignored, missing or null members keep their
// zero value; text that is not JSON, a value that is not an object, or a known member of the
// wrong type is an error whose message says what was wrong.
Result<JobRequest> parseJobRequest(std::string_view body);

}  // namespace vnl
