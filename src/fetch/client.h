// The polite HTTP client of a job. Every request a job sends (result pages, detail pages, company
// web sites, map services) goes through one Client, which
//   - spaces requests to the same host (host and port) by the job's delay plus a random share of
//     up to a third of it,
//   - sends the headers of a desktop browser, gunzips answers itself and caps their size,
//   - retries transport failures, 429 and 5xx answers with growing waits,
//   - recognises answers by which a site refuses automated access and reports them as the
//     blocked-by-site error (Error::isBlocked, with reason and address in Error::block()),
//   - keeps one in-memory cookie jar, so a cookie set on one answer goes with the later requests
//     of the same job and with no other job,
//   - never connects to the program's own server (see fetch/own_address.h), whatever address or
//     redirect leads there.
// A Client may be used from several threads at once; requests to one host stay spaced by the delay
// however many threads send them. Every request and every wait ends at once when the caller's
// Context is cancelled.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.h"
#include "fetch/clock.h"
#include "fetch/context.h"
#include "fetch/transport.h"
#include "fetch/url.h"

namespace vnl {

// A fetched page.
struct Response {
  int status = 0;
  std::string body;  // decoded (gunzipped where declared), cut at the size cap without notice
  std::string url;   // the final address after redirects
};

// What Do, Get and Once give: a page, an error, or, for a recognised block, the page together
// with the blocked-by-site error.
struct FetchResult {
  std::optional<Response> response;
  Status error;

  bool ok() const { return !error.has_value(); }
};

// Form fields: name -> values. Sent url-encoded with names in byte order.
using Form = Values;
// Extra request headers: name -> one value. Names are sent canonicalised ("referer" as "Referer")
// and replace a default header of the same name.
using Headers = std::map<std::string, std::string>;

// Decoded bytes kept at most by Do and by Once.
inline constexpr size_t kDoBodyCap = 20 * 1024 * 1024;
inline constexpr size_t kOnceBodyCap = 50 * 1024 * 1024;

// What tests replace; production keeps the defaults.
struct ClientOptions {
  std::shared_ptr<Clock> clock;  // pacing and back-off; default steadyClock()
  std::chrono::nanoseconds backoffBase = std::chrono::seconds(2);  // back-off n waits base * 2^n
};

class Client {
 public:
  // delay: the least spacing between two requests to one host. The job runner has already raised
  // it to at least 300 ms. proxy: the way out; null takes currentProxyRouter() here, so a job
  // keeps the proxy choice it started with.
  explicit Client(std::chrono::nanoseconds delay, ClientOptions options = {},
                  std::shared_ptr<const ProxyRouter> proxy = nullptr);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Do with "GET", no form and no extra headers.
  FetchResult Get(const Context& ctx, std::string_view address);

  // Sends a request with up to four attempts:
  //   - an unparsable address (or one that is not http or https with a host): its error, nothing
  //     sent;
  //   - a cancelled context, while pacing, backing off or during a request: the context's error;
  //   - a request that would reach the program's own server (Error::isOwnAddress; see
  //     fetch/own_address.h), directly or through a redirect: that error at once, nothing sent
  //     there, no retry;
  //   - a proxy that refuses the credentials or cannot be reached (Error::isProxy): that error at
  //     once, no retry; from then on every request of this client gives the same error unsent
  //     (see proxyFailure);
  //   - a transport or read failure: retried after 2, 4, 8, 16 s (backoffBase 2 s); the last
  //     failure is returned;
  //   - 429 or 5xx: retried after 4, 8, 16, 32 s; in the end 429 gives a block with reason
  //     "HTTP 429 (too many requests)" and no page, 5xx the error "HTTP <status>";
  //   - 401/403, a WAF or Cloudflare challenge header, an empty 202, or an anti-bot marker in a
  //     body under 20,000 bytes: the page together with a block (Error::blocked with the reason
  //     and this address), not retried;
  //   - any other answer, whatever its status: the page and no error.
  // form: when given, the url-encoded body with "Content-Type" set. headers: applied after the
  // browser headers. Hosts containing "overpass" get the 200 s time-out, the others 30 s. The
  // body is cut at kDoBodyCap.
  FetchResult Do(const Context& ctx, std::string_view method, std::string_view address,
                 const Form* form = nullptr, const Headers* headers = nullptr);

  // One paced attempt bounded by timeout (and by the 200 s time-out), with JSON-leaning default
  // headers, no retries and no block detection; the page whatever its status, cut at
  // kOnceBodyCap. Errors: an unparsable address, the caller's context's error when it ended, else
  // the transport failure (a passed time-out included).
  FetchResult Once(const Context& ctx, std::string_view method, std::string_view address, const Form* form,
                   const Headers* headers, std::chrono::nanoseconds timeout);

  std::chrono::nanoseconds delay() const { return delay_; }

  // The proxy failure that closed this client's way out, or nothing while it is open.
  Status proxyFailure() const;
  // Runs fn once, on the thread of the request that first meets a proxy failure (at once when one
  // was met before). The job runner ends the job there: every later search would fail alike.
  void onProxyFailure(std::function<void()> fn);

 private:
  // One of the two HTTP clients of a job; both use the same transport and so the same cookies.
  struct HttpClient {
    Transport* transport;
    std::chrono::milliseconds timeout;
  };
  using TimePoint = Clock::TimePoint;

  Status wait(const Context& ctx, const std::string& host);
  // Records a proxy failure (the first one counts) and runs the hook.
  void proxyFailed(const Error& e);
  void backoff(const Context& ctx, int n);

  Transport transport_;  // cookie jar and connections, shared by hc_ and hcLong_
  HttpClient hc_;
  HttpClient hcLong_;
  const std::chrono::nanoseconds delay_;
  std::shared_ptr<Clock> clock_;
  const std::chrono::nanoseconds backoffBase_;

  std::mutex mu_;                                        // guards lastHit_, lastSent_ and random_
  std::unordered_map<std::string, TimePoint> lastHit_;   // host -> slot of its latest request
  std::unordered_map<std::string, TimePoint> lastSent_;  // host -> when its latest request left wait()
  std::mt19937_64 random_;

  mutable std::mutex proxyMu_;  // guards proxyFailure_ and proxyHook_
  Status proxyFailure_;
  std::function<void()> proxyHook_;
};

// The job's client: a fresh cookie jar, no pacing history.
std::unique_ptr<Client> NewClient(std::chrono::nanoseconds delay, ClientOptions options = {},
                                  std::shared_ptr<const ProxyRouter> proxy = nullptr);

// The canonical form of a header name: the first letter and every letter after "-" upper case,
// the others lower case ("x-requested-with" -> "X-Requested-With"). A name with a byte that may
// not appear in a header name is kept as it is.
std::string canonicalHeaderKey(std::string_view name);

}  // namespace vnl
