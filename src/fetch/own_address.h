// The loopback port of the program's own server. Listing data names web sites that the client
// fetches, and such an address (or a redirect from one) may point back at the program itself,
// where a request to its API would act as if the user had sent it. The transport refuses every
// connection to this port on an address that reaches the listener, before the connection is made.
#pragma once

namespace vnl {

// Records the port the program's own server listens on (on 127.0.0.1); 0 forgets it. The app sets
// it once the listener is bound and before the server or any job runs, so that no connection can
// slip through before the check knows the port.
void setOwnListenPort(int port);

// The port recorded by setOwnListenPort, or 0 when none is.
int ownListenPort();

}  // namespace vnl
