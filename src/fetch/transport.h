// One HTTP exchange over libcurl, bound to a Context: the polite client's building block. A
// Transport holds what the exchanges of one client share: the cookie jar (plus DNS and TLS session
// caches) and a pool of curl handles whose connections stay open for reuse.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "fetch/context.h"
#include "fetch/proxy.h"

namespace vnl {

// Header fields in the order sent or received; names as written.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// "GET" -> "Get": the method as failure messages name the operation.
std::string operationWord(std::string_view method);

// The first value of the named header (name compared without regard to case), or empty text.
std::string headerValue(const HeaderList& headers, std::string_view name);

struct TransferRequest {
  std::string method;  // "GET", "POST", "HEAD", or another token
  std::string url;     // absolute http or https address
  HeaderList headers;  // sent as given; an empty value is sent as an empty header
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{30000};  // the whole exchange, redirects and body included
  size_t bodyCap = 0;                        // decoded bytes kept at most
};

struct TransferReply {
  long status = 0;
  HeaderList headers;    // of the final answer
  std::string body;      // decoded (gunzipped when declared and real), cut at the cap
  std::string finalURL;  // after redirects
};

// The router that transports made without one of their own take: the process's current proxy
// choice. The app sets the source once at start (to a function that reads the settings); until
// then, and in tests that set none, it is the system's choice with no system settings, that is the
// usual environment variables. Each call makes a fresh router, so a job's lookups start afresh.
std::shared_ptr<const ProxyRouter> currentProxyRouter();
void setProxyRouterSource(std::function<std::shared_ptr<const ProxyRouter>()> source);

class Transport {
 public:
  // router: the way out of every exchange; null takes currentProxyRouter() once, here.
  explicit Transport(std::shared_ptr<const ProxyRouter> router = nullptr);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends the request, following at most 10 redirects (http and https only), and reads the answer.
  // Each request of the chain takes the route the router gives for its own address; through an
  // HTTP proxy every request is a CONNECT tunnel, so the proxy's own answers never pass for the
  // site's.
  // Errors: ctx.err() when ctx ends first (a cancel ends a hanging exchange at once; a deadline
  // within a few milliseconds); Error::ownAddress when the request or one of its redirects would
  // have connected to the program's own server (ownListenPort() on a loopback address), which is
  // never connected to; Error::proxy when the proxy refuses the credentials, cannot be reached or
  // does not speak as a proxy (the message names it by host and port); otherwise a failure whose
  // message names the method, the address and the cause ("connection refused", "no such host",
  // "timeout ...", "gzip: ...").
  Result<TransferReply> perform(const Context& ctx, const TransferRequest& req);

  const std::shared_ptr<const ProxyRouter>& router() const { return router_; }

 private:
  struct Session;
  // One request of a redirect chain.
  struct Hop {
    std::string method;
    std::string url;
    std::optional<std::string> body;
    HeaderList headers;
  };
  // Sends one request of the chain along route. On a redirect answer, redirect receives the
  // absolute address to follow and the reply holds only the status.
  Result<TransferReply> exchange(const Context& ctx, Session& session, const Hop& hop,
                                 const ProxyRoute& route, std::chrono::milliseconds timeout, size_t bodyCap,
                                 const std::string& where, std::string& redirect);
  std::unique_ptr<Session> takeSession();
  void giveBack(std::unique_ptr<Session> s);

  struct Shared;
  std::unique_ptr<Shared> shared_;  // cookie jar, DNS and TLS session caches
  std::shared_ptr<const ProxyRouter> router_;

  std::mutex poolMu_;  // guards idle_
  std::vector<std::unique_ptr<Session>> idle_;
};

}  // namespace vnl
