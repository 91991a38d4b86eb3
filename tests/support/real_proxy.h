// Real proxy servers from Debian for tests: tinyproxy (HTTP, every request a CONNECT tunnel, with
// or without basic authentication) and microsocks (SOCKS5, with or without a user and password),
// started on a free loopback port with their own configuration.
//
// Each runs in a mount namespace of its own with the test's hosts file bound over /etc/hosts, so
// the names given in hosts resolve for the proxy and for nothing else on the machine: a request
// that reaches a fake site under such a name has gone through the proxy.
//
//   RealProxy proxy(RealProxy::kTinyproxy, {{"dir.proxied.invalid", "127.0.0.1"}}, "anna", "pw-1");
//   ASSERT_TRUE(proxy.up()) << proxy.problem();
//   ... "http://dir.proxied.invalid:" + port ...
//   EXPECT_NE(proxy.log().find("dir.proxied.invalid"), std::string::npos);
#pragma once

#include <map>
#include <memory>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace vnl::test {

class RealProxy {
 public:
  enum Kind { kTinyproxy, kMicrosocks };

  // hosts: name -> address, the proxy's own name resolution. user and password: the credentials
  // the proxy asks for (letters, digits, "-", "." and "_" only, as tinyproxy reads them); none
  // when empty.
  RealProxy(Kind kind, const std::map<std::string, std::string>& hosts, const std::string& user = "",
            const std::string& password = "");
  ~RealProxy();

  bool up() const { return port_ > 0; }
  // Why it is not up.
  const std::string& problem() const { return problem_; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "socks5h://127.0.0.1:<port>".
  std::string url() const;
  // What the proxy logged so far: tinyproxy names each CONNECT target (name and port), microsocks
  // each connection it made (address and port).
  std::string log() const;

  static const char* name(Kind kind) { return kind == kTinyproxy ? "tinyproxy" : "microsocks"; }

 private:
  Kind kind_;
  TempDir dir_;
  std::unique_ptr<Process> process_;
  int port_ = 0;
  std::string problem_;
};

// A loopback port on which nothing listens (bound once and released).
int unusedLoopbackPort();

}  // namespace vnl::test
