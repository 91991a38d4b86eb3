#include "platform/crypto_random.h"

#include <sys/random.h>

#include <cerrno>
#include <fstream>

namespace vnl {

bool cryptoRandom(void* out, size_t size) {
  auto* p = static_cast<char*>(out);
  size_t got = 0;
  while (got < size) {
    ssize_t n = getrandom(p + got, size - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // ENOSYS on an old kernel: fall back to the device below
    }
  }
  if (got == size) return true;
  std::ifstream urandom("/dev/urandom", std::ios::binary);
  return urandom.read(p + got, static_cast<std::streamsize>(size - got)).good();
}

}  // namespace vnl
