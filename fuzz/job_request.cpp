// The body of the start request.
#include "jobs/job_request.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)vnl::parseJobRequest(vnl::fuzz::text(data, size));
  return 0;
}
