#include "platform/listen_socket.h"

#include <winsock2.h>

namespace vnl {

void exclusiveListenOptions(std::uintptr_t socket) {
  // No other process may bind the port while we listen, so the single-instance probe is sound.
  BOOL yes = TRUE;
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&yes), sizeof yes);
}

}  // namespace vnl
