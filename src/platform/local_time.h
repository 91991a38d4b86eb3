// The local calendar time of a moment, thread-safe.
#pragma once

#include <ctime>

namespace vnl {

std::tm localTime(std::time_t t);

}  // namespace vnl
