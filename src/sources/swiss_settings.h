// Settings of the Swiss directory that travel with each start request: the user's key for the
// directory's programming interface and whether listings marked as not wanting advertising stay.
// Written at every job start, read by the Swiss source during the job.
#pragma once

#include <string>

namespace vnl {

struct SwissSettings {
  std::string key;  // trimmed; empty when the user has none
  bool keepNoPromo = false;
};

void setSwissSettings(SwissSettings s);
SwissSettings swissSettings();

}  // namespace vnl
