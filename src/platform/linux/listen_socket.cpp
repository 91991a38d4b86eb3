#include "platform/listen_socket.h"

#include <sys/socket.h>

namespace vnl {

void exclusiveListenOptions(std::uintptr_t socket) {
  // SO_REUSEADDR on Linux lets a restarted program bind while old connections linger, but
  // unlike SO_REUSEPORT it never lets a second live listener share the port.
  int yes = 1;
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace vnl
