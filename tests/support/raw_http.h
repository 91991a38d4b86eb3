// A bare HTTP/1.1 exchange over a loopback socket, for tests that need exact control over the
// request bytes (odd Host headers, missing headers).
#pragma once

#include <string>

namespace vnl::test {

struct RawReply {
  int status = 0;       // 0 when no reply could be read
  std::string headers;  // the header block as received
  std::string body;
};

// Sends request (complete, with its blank line and body) to 127.0.0.1:port and reads the reply
// until the server closes the connection or timeoutMs passes. Send "Connection: close".
RawReply rawRequest(int port, const std::string& request, int timeoutMs = 5000);

// Binds a plain TCP listener on 127.0.0.1:port that accepts nothing itself; returns the socket
// or -1. Stands for a foreign program holding the port.
int holdPort(int port);
void closeSocket(int fd);

}  // namespace vnl::test
