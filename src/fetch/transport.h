// One HTTP exchange over libcurl, bound to a Context: the polite client's building block. A
// Transport holds what the exchanges of one client share: the cookie jar (plus DNS and TLS session
// caches) and a pool of curl handles whose connections stay open for reuse.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "fetch/context.h"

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

class Transport {
 public:
  Transport();
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends the request, following at most 10 redirects (http and https only), and reads the answer.
  // Errors: ctx.err() when ctx ends first (a cancel ends a hanging exchange at once; a deadline
  // within a few milliseconds); Error::ownAddress when the request or one of its redirects would
  // have connected to the program's own server (ownListenPort() on a loopback address), which is
  // never connected to; otherwise a failure whose message names the method, the address and the
  // cause ("connection refused", "no such host", "timeout ...", "gzip: ...").
  Result<TransferReply> perform(const Context& ctx, const TransferRequest& req);

 private:
  struct Session;
  std::unique_ptr<Session> takeSession();
  void giveBack(std::unique_ptr<Session> s);

  struct Shared;
  std::unique_ptr<Shared> shared_;  // cookie jar, DNS and TLS session caches

  std::mutex poolMu_;  // guards idle_
  std::vector<std::unique_ptr<Session>> idle_;
};

}  // namespace vnl
