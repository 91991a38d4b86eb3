// The program's entry: start-up, serving and the orderly end.
#pragma once

#include <cstdint>

namespace vnl {

// Runs the whole program and returns the process exit code.
int runApp();

// Nobody has used the API for longer than this (seconds): with no job running, the program ends.
inline constexpr int64_t kIdleLimit = 240;

// True when a request stamped lastRequest (Unix seconds) is more than kIdleLimit seconds old.
inline bool idleExpired(int64_t now, int64_t lastRequest) { return now - lastRequest > kIdleLimit; }

}  // namespace vnl
