// The system's cryptographic random source.
#pragma once

#include <cstddef>

namespace vnl {

// Fills out with size bytes from the operating system's cryptographically secure generator.
// False when the source could not deliver them all (out is then unspecified).
bool cryptoRandom(void* out, size_t size);

}  // namespace vnl
