// The single-instance probe.
#pragma once

#include <string>

namespace vnl {

// True when an instance of this program answers on base ("http://127.0.0.1:47821"): GET
// base + "/api/info" within 2 s gives JSON with a non-empty text member "version".
bool alreadyRunning(const std::string& base);

}  // namespace vnl
