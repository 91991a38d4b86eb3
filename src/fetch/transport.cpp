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

// Addresses on this machine never go through a proxy named in the environment: the test sites
// live there, and only a direct connection shows the own-server check below where it really
// leads. Everything else follows the usual proxy variables, as curl does by default. (The ranges
// need curl 7.86; an older curl reads them as names that match nothing.)
const std::string& noProxyList() {
  static const std::string list = [] {
    std::string l = "localhost,127.0.0.1,::1,127.0.0.0/8,0.0.0.0/8";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
      if (const char* v = std::getenv(name); v != nullptr && *v != '\0') {
        l += ',';
        l += v;
        break;
      }
    }
    return l;
  }();
  return list;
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
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxyList().c_str());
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

Transport::Transport() {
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
  CURL* h = session->easy;
  CURLM* m = session->multi;

  Exchange ex(req.bodyCap);
  char errbuf[CURL_ERROR_SIZE] = {0};
  HeaderSlist headers;
  for (const auto& [name, value] : req.headers) {
    // curl drops a header written "Name:" and sends "Name;" as an empty one.
    headers.add(value.empty() ? name + ";" : name + ": " + value);
  }
  headers.add("Expect:");

  // Options are set afresh for every exchange rather than through curl_easy_reset, which would
  // also drop the cookie engine switched on when the session was made.
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &ex);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  if (req.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (req.method != "GET" && !req.method.empty()) {
    if (req.method == "POST" || req.body) {
      const std::string& body = req.body ? *req.body : std::string();
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
    if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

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
    r.finalURL = effective != nullptr ? effective : req.url;
    r.headers = std::move(ex.headers);
    r.body = std::move(ex.bodyDecoder().body());
    return r;
  };
  const std::string where = operationWord(req.method.empty() ? "GET" : req.method) + " \"" + req.url + "\": ";
  auto failure = [&](const std::string& cause) { return Error::failed(where + cause); };

  auto outcome = [&]() -> Result<TransferReply> {
    if (ended) return *ended;
    if (*result == CURLE_OK) {
      if (auto e = ex.bodyDecoder().finish()) return failure(e->message());
      return finishReply();
    }
    if (*result == CURLE_COULDNT_CONNECT && ex.refusedOwnAddress)
      return Error::ownAddress(where + "connection refused (the program's own address)");
    if (*result == CURLE_WRITE_ERROR && ex.decodeError) return failure(ex.decodeError->message());
    if (*result == CURLE_WRITE_ERROR && ex.decoder && ex.decoder->full()) return finishReply();  // at the cap
    return failure(failureCause(h, *result, errbuf));
  };
  Result<TransferReply> out = outcome();
  // Unhook the exchange's buffers before the handle waits in the pool.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, nullptr);
  giveBack(std::move(session));
  return out;
}

}  // namespace vnl
