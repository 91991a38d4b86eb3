#include "fetch/own_address.h"

#include <atomic>

namespace vnl {
namespace {

// Read by the transport for every connection it opens, on any thread.
std::atomic<int> ownPort{0};

}  // namespace

void setOwnListenPort(int port) { ownPort.store(port); }

int ownListenPort() { return ownPort.load(); }

}  // namespace vnl
