// Socket options for the program's listening socket.
#pragma once

#include <cstdint>

namespace vnl {

// Makes socket a listener that no other process can share: address reuse only for sockets in
// TIME_WAIT, never two live listeners on one port (so the single-instance check stays sound).
void exclusiveListenOptions(std::uintptr_t socket);

}  // namespace vnl
