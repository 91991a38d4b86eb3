#include "fetch/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "core/ascii.h"
#include "fetch/body_decoder.h"
#include "fetch/own_address.h"

namespace vnl {
namespace {

constexpr long kMaxRedirects = 10;
// Longest single poll; a cancel wakes the poll at once, this only bounds a lost wake-up.
constexpr std::chrono::milliseconds kPollSlice{1000};

void initCurlOnce() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

std::string_view trimHeaderSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// True when a connection to address reaches a server that listens on 127.0.0.1 at port: an
// address of the loopback net 127.0.0.0/8, of 0.0.0.0/8 (a connection to 0.0.0.0 goes to the local
// host), the IPv6 loopback and unspecified addresses, and the IPv4-mapped forms of the first two.
bool reachesLoopbackListener(const curl_sockaddr& address, int port) {
  if (port <= 0) return false;
  // curl hands over a socket address of the family's full size, which for IPv6 is larger than
  // the sockaddr the struct declares; copy the bytes out rather than cast.
  const char* raw = reinterpret_cast<const char*>(&address) + offsetof(curl_sockaddr, addr);
  auto portOf = [](const void* networkOrder) {
    const auto* b = static_cast<const unsigned char*>(networkOrder);
    return b[0] << 8 | b[1];
  };
  if (address.family == AF_INET && address.addrlen >= sizeof(sockaddr_in)) {
    sockaddr_in in;
    std::memcpy(&in, raw, sizeof in);
    unsigned char ip[4];
    std::memcpy(ip, &in.sin_addr, sizeof ip);
    return portOf(&in.sin_port) == port && (ip[0] == 127 || ip[0] == 0);
  }
  if (address.family == AF_INET6 && address.addrlen >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6;
    std::memcpy(&in6, raw, sizeof in6);
    unsigned char ip[16];
    std::memcpy(ip, &in6.sin6_addr, sizeof ip);
    if (portOf(&in6.sin6_port) != port) return false;
    static constexpr unsigned char kZeros[12] = {};
    if (std::memcmp(ip, kZeros, 10) != 0) return false;
    if (ip[10] == 0xff && ip[11] == 0xff) return ip[12] == 127 || ip[12] == 0;  // ::ffff:a.b.c.d
    return std::memcmp(ip + 10, kZeros, 5) == 0 && ip[15] <= 1;                 // :: and ::1
  }
  return false;
}

// State of one exchange that the curl callbacks fill in.
struct Exchange {
  explicit Exchange(size_t cap) : cap(cap) {}

  size_t cap;
  HeaderList headers;
  std::unique_ptr<BodyDecoder> decoder;
  Status decodeError;
  bool refusedOwnAddress = false;  // a connection would have reached the program's own server

  BodyDecoder& bodyDecoder() {
    if (!decoder) {
      decoder = std::make_unique<BodyDecoder>(headerValue(headers, "Content-Encoding") == "gzip", cap);
      // A declared length saves the regrowing of a large body; the cap bounds what a site can claim.
      std::string length = headerValue(headers, "Content-Length");
      char* end = nullptr;
      unsigned long long n = std::strtoull(length.c_str(), &end, 10);
      if (!length.empty() && *end == '\0')
        decoder->body().reserve(static_cast<size_t>(std::min<unsigned long long>(n, cap)));
    }
    return *decoder;
  }

  static size_t onHeader(char* data, size_t size, size_t n, void* self) {
    auto* ex = static_cast<Exchange*>(self);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
      // A new answer (after a redirect or an interim 1xx): nothing of the previous one counts.
      ex->headers.clear();
      ex->decoder.reset();
      return size * n;
    }
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      if (!ex->headers.empty()) {
        ex->headers.back().second += ' ';
        ex->headers.back().second += trimHeaderSpace(line);
      }
      return size * n;
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      ex->headers.emplace_back(std::string(trimHeaderSpace(line.substr(0, colon))),
                               std::string(trimHeaderSpace(line.substr(colon + 1))));
    }
    return size * n;
  }

  // Every connection of an exchange is opened here, those for redirects included, with the
  // address that name resolution gave, so no name or redirect leads past the check. A pooled
  // connection that is used again was opened here too, and the own port is known before any
  // request is made, so reuse cannot lead past it either.
  static curl_socket_t onOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
    if (reachesLoopbackListener(*address, ownListenPort())) {
      if (self != nullptr) static_cast<Exchange*>(self)->refusedOwnAddress = true;
      return CURL_SOCKET_BAD;
    }
    return socket(address->family, address->socktype, address->protocol);
  }

  static size_t onBody(char* data, size_t size, size_t n, void* self) {
    auto* ex = static_cast<Exchange*>(self);
    BodyDecoder& d = ex->bodyDecoder();
    if (auto e = d.feed(std::string_view(data, size * n))) {
      ex->decodeError = std::move(e);
      return 0;  // aborts the exchange
    }
    return d.full() ? 0 : size * n;  // at the cap the rest is not wanted
  }
};

struct HeaderSlist {
  ~HeaderSlist() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next != nullptr) list = next;
  }
  curl_slist* list = nullptr;
};

std::string failureCause(CURL* h, CURLcode code, const char* errbuf) {
  std::string cause;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      cause = "no such host";
      break;
    case CURLE_COULDNT_CONNECT: {
      long osErr = 0;
      curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErr);
      cause = osErr == ECONNREFUSED ? "connection refused" : "cannot connect";
      break;
    }
    case CURLE_OPERATION_TIMEDOUT:
      cause = "timeout";
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      cause = "stopped after 10 redirects";
      break;
    case CURLE_PARTIAL_FILE:
      cause = "unexpected EOF";
      break;
    default:
      cause = curl_easy_strerror(code);
  }
  if (errbuf[0] != '\0') {
    std::string_view detail(errbuf);
    while (!detail.empty() && detail.back() == '\n') detail.remove_suffix(1);
    cause += " (" + std::string(detail) + ")";
  }
  return cause;
}

// Points the handle at the route's proxy, or at none.
void applyRoute(CURL* h, const ProxyRoute& route, const std::string& proxy) {
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());  // "" : direct, whatever the environment says
  // Through an HTTP proxy every request, for http:// addresses too, is a tunnel: the proxy's own
  // answers (407, or the 401 of some proxies) come as the answer to CONNECT, never as the site's.
  curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, route.proxy ? 1L : 0L);
  if (route.signOn) {
    // The Windows sign-on: an empty user name makes curl take the user's own credentials from the
    // system's security package.
    curl_easy_setopt(h, CURLOPT_PROXYUSERPWD, ":");
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
  } else if (route.proxy && !route.user.empty()) {
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, route.user.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, route.password.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
  } else {
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, nullptr);
    curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, nullptr);
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
  }
}

// The failure of an exchange through a proxy when the proxy itself is what failed: it refused the
// credentials, cannot be reached, or does not answer as a proxy. Nothing when the proxy did its
// part and the site failed (those failures are the site's, retried like any other).
std::optional<Error> proxyFailure(CURL* h, CURLcode code, const ProxyAddress& proxy, const ProxyRoute& route,
                                  bool refusedOwnAddress, const char* errbuf) {
  const std::string name = "proxy " + proxy.hostPort();
  long connectCode = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  long socksError = CURLPX_OK;
  curl_easy_getinfo(h, CURLINFO_PROXY_ERROR, &socksError);
  const bool credentials = !route.user.empty() || route.signOn;

  if (connectCode == 407 || connectCode == 401) {
    return Error::proxy(
        name + (credentials ? " refused the user name or password" : " asks for a user name and password") +
        " (HTTP " + std::to_string(connectCode) + ")");
  }
  switch (socksError) {
    case CURLPX_USER_REJECTED:
    case CURLPX_LONG_USER:
    case CURLPX_LONG_PASSWD:
      return Error::proxy(name + " refused the user name or password (SOCKS)");
    case CURLPX_NO_AUTH:
      return Error::proxy(name + (credentials ? " accepts none of the offered sign-in methods (SOCKS)"
                                              : " asks for a user name and password (SOCKS)"));
    default:
      break;
  }
  if (refusedOwnAddress) return Error::proxy(name + " cannot be reached (it is the program's own address)");
  if (code == CURLE_COULDNT_RESOLVE_PROXY) return Error::proxy(name + " cannot be reached (no such host)");
  if (connectCode != 0) return std::nullopt;  // the tunnel's answer came: the proxy works
  if (code == CURLE_COULDNT_CONNECT && socksError == CURLPX_OK) {
    return Error::proxy(name + " cannot be reached (" + failureCause(h, code, "") + ")");
  }
  if (code == CURLE_OPERATION_TIMEDOUT) {
    curl_off_t connected = 0;
    curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
    if (connected == 0) return Error::proxy(name + " cannot be reached (timeout)");
    return std::nullopt;
  }
  if (code == CURLE_PROXY) {
    switch (socksError) {
      // The proxy answered for the site: it is not there, or refused to go there.
      case CURLPX_REPLY_CONNECTION_REFUSED:
      case CURLPX_REPLY_HOST_UNREACHABLE:
      case CURLPX_REPLY_NETWORK_UNREACHABLE:
      case CURLPX_REPLY_TTL_EXPIRED:
      case CURLPX_REPLY_GENERAL_SERVER_FAILURE:
      case CURLPX_REPLY_NOT_ALLOWED:
      case CURLPX_RESOLVE_HOST:
        return std::nullopt;
      default:
        break;
    }
    std::string detail = errbuf[0] != '\0' ? std::string(" (") + errbuf + ")" : std::string();
    while (detail.size() > 2 && detail[detail.size() - 2] == '\n') detail.erase(detail.size() - 2, 1);
    return Error::proxy(name + " does not answer as a SOCKS proxy" + detail);
  }
  // An HTTP proxy that closed the connection or answered something else than HTTP before any
  // answer to CONNECT.
  if (proxy.scheme == "http" &&
      (code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING || code == CURLE_WEIRD_SERVER_REPLY)) {
    return Error::proxy(name + " does not answer as an HTTP proxy");
  }
  return std::nullopt;
}

}  // namespace

std::string operationWord(std::string_view method) {
  std::string w(method);
  for (size_t i = 1; i < w.size(); ++i) w[i] = asciiLower(w[i]);
  return w;
}

std::string headerValue(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (equalFoldASCII(n, name)) return v;
  }
  return {};
}

struct Transport::Shared {
  Shared() {
    sh = curl_share_init();
    curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(sh, CURLSHOPT_USERDATA, this);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Shared() { curl_share_cleanup(sh); }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->locks[data].unlock();
  }

  CURLSH* sh = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];  // one per kind of shared data, as curl asks for them
};

// A multi handle with one easy handle. The multi handle keeps the connection cache, so a session
// taken again reuses the connections of its earlier exchanges.
struct Transport::Session {
  explicit Session(CURLSH* share) : multi(curl_multi_init()), easy(curl_easy_init()) {
    if (easy == nullptr) return;
    // What stays the same for every exchange of the session.
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // the cookie engine, in memory
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Redirects are followed by perform itself: each address of the chain takes its own route.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // The route decides about proxies, never curl's reading of the environment.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::onBody);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Exchange::onOpenSocket);
    // No CURLOPT_ACCEPT_ENCODING: the body arrives as sent and BodyDecoder decides about gzip.
  }
  ~Session() {
    curl_multi_cleanup(multi);
    curl_easy_cleanup(easy);
  }
  CURLM* multi;
  CURL* easy;
};

namespace {

std::mutex routerSourceMu;  // guards routerSource
std::function<std::shared_ptr<const ProxyRouter>()> routerSource;

}  // namespace

std::shared_ptr<const ProxyRouter> currentProxyRouter() {
  std::function<std::shared_ptr<const ProxyRouter>()> source;
  {
    std::lock_guard lock(routerSourceMu);
    source = routerSource;
  }
  if (source) {
    if (auto r = source()) return r;
  }
  return std::make_shared<const ProxyRouter>(ProxySettings{});
}

void setProxyRouterSource(std::function<std::shared_ptr<const ProxyRouter>()> source) {
  std::lock_guard lock(routerSourceMu);
  routerSource = std::move(source);
}

Transport::Transport(std::shared_ptr<const ProxyRouter> router)
    : router_(router ? std::move(router) : currentProxyRouter()) {
  initCurlOnce();
  shared_ = std::make_unique<Shared>();
}

Transport::~Transport() {
  idle_.clear();  // the easy handles go before the share they use
  shared_.reset();
}

std::unique_ptr<Transport::Session> Transport::takeSession() {
  {
    std::lock_guard<std::mutex> lock(poolMu_);
    if (!idle_.empty()) {
      auto s = std::move(idle_.back());
      idle_.pop_back();
      return s;
    }
  }
  return std::make_unique<Session>(shared_->sh);
}

void Transport::giveBack(std::unique_ptr<Session> s) {
  std::lock_guard<std::mutex> lock(poolMu_);
  idle_.push_back(std::move(s));
}

Result<TransferReply> Transport::perform(const Context& ctx, const TransferRequest& req) {
  if (auto e = ctx.err()) return *e;
  std::unique_ptr<Session> session = takeSession();
  if (session->multi == nullptr || session->easy == nullptr)
    return Error::failed("curl: cannot create a handle");
  Hop hop{req.method.empty() ? std::string("GET") : req.method, req.url, req.body, req.headers};
  const std::string where = operationWord(hop.method) + " \"" + req.url + "\": ";
  const auto deadline = std::chrono::steady_clock::now() + req.timeout;

  Result<TransferReply> out = Error::failed(where + "stopped after 10 redirects");
  for (long redirects = 0;; ++redirects) {
    auto target = parseURL(hop.url);
    if (!target.ok() || (target->scheme != "http" && target->scheme != "https") || target->host.empty()) {
      out = Error::failed(where + "Unsupported protocol (a redirect to \"" + hop.url + "\")");
      break;
    }
    auto route = router_->routeFor(*target);
    if (!route.ok()) {
      out = route.error();
      break;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      out = Error::failed(where + "timeout");
      break;
    }
    std::string next;
    out = exchange(ctx, *session, hop, *route, left, req.bodyCap, where, next);
    if (!out.ok() || next.empty()) break;
    if (redirects == kMaxRedirects) {
      out = Error::failed(where + "stopped after 10 redirects");
      break;
    }
    // As browsers (and curl) do: a 303 is fetched with GET, and so is a POST answered by 301 or
    // 302; 307 and 308 repeat the request as it was.
    const long status = out->status;
    if ((status == 303 && hop.method != "HEAD") ||
        ((status == 301 || status == 302) && hop.method == "POST")) {
      hop.method = "GET";
      hop.body.reset();
      std::erase_if(hop.headers, [](const auto& h) { return equalFoldASCII(h.first, "Content-Type"); });
    }
    hop.url = std::move(next);
  }
  giveBack(std::move(session));
  return out;
}

Result<TransferReply> Transport::exchange(const Context& ctx, Session& session, const Hop& hop,
                                          const ProxyRoute& route, std::chrono::milliseconds timeout,
                                          size_t bodyCap, const std::string& where, std::string& redirect) {
  CURL* h = session.easy;
  CURLM* m = session.multi;

  Exchange ex(bodyCap);
  char errbuf[CURL_ERROR_SIZE] = {0};
  HeaderSlist headers;
  for (const auto& [name, value] : hop.headers) {
    // curl drops a header written "Name:" and sends "Name;" as an empty one.
    headers.add(value.empty() ? name + ";" : name + ": " + value);
  }
  headers.add("Expect:");

  // Options are set afresh for every exchange rather than through curl_easy_reset, which would
  // also drop the cookie engine switched on when the session was made.
  curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &ex);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  if (hop.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (hop.method != "GET") {
    if (hop.method == "POST" || hop.body) {
      const std::string& body = hop.body ? *hop.body : std::string();
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
    if (hop.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
  const std::string proxy = route.proxy ? route.proxy->str() : std::string();
  applyRoute(h, route, proxy);

  curl_multi_add_handle(m, h);
  std::optional<CURLcode> result;
  Status ended;
  {
    // A cancel wakes the poll below at once; a deadline bounds each poll instead.
    Context::CancelHook hook = ctx.onCancel([m] { curl_multi_wakeup(m); });
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(m, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      if (result) break;
      if (mc != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
        break;
      }
      if ((ended = ctx.err())) break;
      auto wait = kPollSlice;
      if (auto dl = ctx.deadline()) {
        auto untilDeadline =
            std::chrono::ceil<std::chrono::milliseconds>(*dl - std::chrono::steady_clock::now());
        wait = std::clamp(untilDeadline, std::chrono::milliseconds(0), kPollSlice);
      }
      curl_multi_poll(m, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
  }
  curl_multi_remove_handle(m, h);

  auto finishReply = [&]() -> TransferReply {
    TransferReply r;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    r.finalURL = effective != nullptr ? effective : hop.url;
    r.headers = std::move(ex.headers);
    r.body = std::move(ex.bodyDecoder().body());
    return r;
  };
  auto failure = [&](const std::string& cause) { return Error::failed(where + cause); };

  auto outcome = [&]() -> Result<TransferReply> {
    if (ended) return *ended;
    if (*result == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      char* location = nullptr;
      if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
      }
      if (location != nullptr && *location != '\0') {
        redirect = location;
        TransferReply r;
        r.status = status;
        return r;
      }
      if (auto e = ex.bodyDecoder().finish()) return failure(e->message());
      return finishReply();
    }
    if (route.proxy) {
      if (auto e = proxyFailure(h, *result, *route.proxy, route, ex.refusedOwnAddress, errbuf)) return *e;
      long connectCode = 0;
      curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connectCode);
      if (connectCode >= 300) {
        return failure("proxy " + route.proxy->hostPort() + " could not connect to the site (HTTP " +
                       std::to_string(connectCode) + ")");
      }
    }
    if (*result == CURLE_COULDNT_CONNECT && ex.refusedOwnAddress)
      return Error::ownAddress(where + "connection refused (the program's own address)");
    if (*result == CURLE_WRITE_ERROR && ex.decodeError) return failure(ex.decodeError->message());
    if (*result == CURLE_WRITE_ERROR && ex.decoder && ex.decoder->full()) return finishReply();  // at the cap
    return failure(failureCause(h, *result, errbuf));
  };
  Result<TransferReply> out = outcome();
  // Unhook the exchange's buffers before the handle waits in the pool, and forget the proxy's
  // credentials.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, nullptr);
  curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, nullptr);
  return out;
}

}  // namespace vnl
