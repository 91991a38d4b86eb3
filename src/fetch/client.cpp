#include "fetch/client.h"

#include <array>
#include <cstring>

#include "core/ascii.h"

namespace vnl {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kTimeout{30000};
constexpr milliseconds kLongTimeout{200000};
constexpr int kAttempts = 4;

// Answers shorter than this are searched for anti-bot markers (401 and 403 always are).
constexpr size_t kMarkerScanBelow = 20000;
// The marker search looks at no more than this many leading bytes.
constexpr size_t kMarkerScanLength = 30000;

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";
constexpr const char* kFormContentType = "application/x-www-form-urlencoded; charset=UTF-8";

// Searched in this order; the first one found names the block.
constexpr std::array<std::string_view, 8> kBlockMarkers = {
    "captcha-delivery.com",       // DataDome's captcha pages
    "datadome",                   //
    "cf-challenge",               //
    "challenges.cloudflare.com",  // Cloudflare's challenge platform
    "g-recaptcha",                //
    "hcaptcha.com",               // hCaptcha
    "Access Denied</title>",      //
    "px-captcha",                 // PerimeterX
};

// "anti-bot page: <marker>" for the first marker in the leading bytes of body, or empty text.
std::string blockMarker(std::string_view body) {
  std::string_view head = body.substr(0, kMarkerScanLength);
  for (std::string_view m : kBlockMarkers) {
    if (head.find(m) == std::string_view::npos) continue;
    if (m.ends_with("</title>")) m.remove_suffix(std::strlen("</title>"));
    return "anti-bot page: " + std::string(m);
  }
  return {};
}

// The reason when the answer is a refusal of automated access, else empty text.
std::string blockReason(const TransferReply& r) {
  int status = static_cast<int>(r.status);
  if (status == 401 || status == 403) {
    std::string marker = blockMarker(r.body);
    return "HTTP " + std::to_string(status) + (marker.empty() ? "" : ", " + marker);
  }
  if (!headerValue(r.headers, "X-Amzn-Waf-Action").empty()) return "AWS WAF challenge";
  if (!headerValue(r.headers, "Cf-Mitigated").empty()) return "Cloudflare challenge";
  if (status == 202 && r.body.empty()) return "HTTP 202, empty page";
  if (r.body.size() < kMarkerScanBelow) {
    std::string marker = blockMarker(r.body);
    if (!marker.empty()) return "HTTP " + std::to_string(status) + ", " + marker;
  }
  return {};
}

bool isTokenByte(unsigned char c) {
  return isAsciiAlnum(static_cast<char>(c)) || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!isTokenByte(c)) return false;
  }
  return true;
}

// Sets name to value, replacing an earlier header of the same name.
void setHeader(HeaderList& headers, const std::string& name, const std::string& value) {
  for (auto& [n, v] : headers) {
    if (n == name) {
      v = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

// A request's address, checked once before any attempt.
struct Target {
  std::string url;   // as sent
  std::string host;  // host and port, lower case: the pacing key
};

Result<Target> checkTarget(std::string_view method, std::string_view address) {
  if (!method.empty() && !isToken(method))
    return Error::failed("invalid method \"" + std::string(method) + "\"");
  auto u = parseURL(address);
  if (!u) return u.error();
  if (u->scheme != "http" && u->scheme != "https") {
    return Error::failed("unsupported protocol scheme \"" + u->scheme + "\" in \"" + std::string(address) +
                         "\"");
  }
  if (u->host.empty()) return Error::failed("no host in request address \"" + std::string(address) + "\"");
  Target t;
  t.url = u->str();
  t.host = u->host;
  t.host = asciiLower(t.host);
  return t;
}

TransferRequest buildRequest(std::string_view method, const Target& target, const Form* form,
                             const Headers* headers, HeaderList defaults) {
  TransferRequest req;
  req.method = method.empty() ? "GET" : std::string(method);
  req.url = target.url;
  req.headers = std::move(defaults);
  if (form != nullptr) {
    req.body = encodeForm(*form);
    setHeader(req.headers, "Content-Type", kFormContentType);
  }
  if (headers != nullptr) {
    for (const auto& [name, value] : *headers) setHeader(req.headers, canonicalHeaderKey(name), value);
  }
  return req;
}

Response toResponse(TransferReply&& r) {
  return Response{static_cast<int>(r.status), std::move(r.body), std::move(r.finalURL)};
}

}  // namespace

std::string canonicalHeaderKey(std::string_view name) {
  std::string out(name);
  for (unsigned char c : name) {
    if (!isTokenByte(c)) return out;
  }
  bool upper = true;
  for (auto& c : out) {
    c = upper ? asciiUpper(c) : asciiLower(c);
    upper = c == '-';
  }
  return out;
}

Client::Client(std::chrono::nanoseconds delay, ClientOptions options,
               std::shared_ptr<const ProxyRouter> proxy)
    : transport_(std::move(proxy)),
      hc_{&transport_, kTimeout},
      hcLong_{&transport_, kLongTimeout},
      delay_(delay),
      clock_(options.clock ? std::move(options.clock) : steadyClock()),
      backoffBase_(options.backoffBase),
      random_(std::random_device{}()) {}

Client::~Client() = default;

std::unique_ptr<Client> NewClient(std::chrono::nanoseconds delay, ClientOptions options,
                                  std::shared_ptr<const ProxyRouter> proxy) {
  return std::make_unique<Client>(delay, std::move(options), std::move(proxy));
}

Status Client::wait(const Context& ctx, const std::string& host) {
  TimePoint slot;
  {
    std::lock_guard<std::mutex> lock(mu_);
    TimePoint now = clock_->now();
    auto spacing = delay_;
    if (spacing.count() > 0) {
      std::uniform_int_distribution<int64_t> share(0, spacing.count() / 3);
      spacing += std::chrono::nanoseconds(share(random_));
    }
    auto it = lastHit_.find(host);
    slot = it == lastHit_.end() ? now : std::max(it->second + spacing, now);
    lastHit_[host] = slot;
  }
  if (auto e = ctx.err()) return e;
  // Reserved slots keep requests apart only while every caller leaves its wait on time. With many
  // threads on a busy machine one may wake late and go out just before the next caller's slot; so
  // a caller that wakes also keeps the delay after the request that actually left last.
  for (;;) {
    if (auto e = clock_->sleepUntil(ctx, slot)) return e;
    std::lock_guard<std::mutex> lock(mu_);
    TimePoint now = clock_->now();
    auto sent = lastSent_.find(host);
    if (sent != lastSent_.end() && now < sent->second + delay_) {
      slot = sent->second + delay_;
      continue;
    }
    lastSent_[host] = now;
    return std::nullopt;
  }
}

Status Client::proxyFailure() const {
  std::lock_guard lock(proxyMu_);
  return proxyFailure_;
}

void Client::onProxyFailure(std::function<void()> fn) {
  bool now = false;
  {
    std::lock_guard lock(proxyMu_);
    now = proxyFailure_.has_value();
    if (!now) proxyHook_ = std::move(fn);
  }
  if (now && fn) fn();
}

void Client::proxyFailed(const Error& e) {
  std::function<void()> hook;
  {
    std::lock_guard lock(proxyMu_);
    if (proxyFailure_) return;
    proxyFailure_ = e;
    hook = std::move(proxyHook_);
  }
  if (hook) hook();
}

void Client::backoff(const Context& ctx, int n) {
  (void)clock_->sleepUntil(ctx, clock_->now() + backoffBase_ * (int64_t{1} << n));
}

FetchResult Client::Get(const Context& ctx, std::string_view address) { return Do(ctx, "GET", address); }

FetchResult Client::Do(const Context& ctx, std::string_view method, std::string_view address,
                       const Form* form, const Headers* headers) {
  auto target = checkTarget(method, address);
  if (!target) return {std::nullopt, target.error()};
  if (Status closed = proxyFailure()) return {std::nullopt, closed};
  const HttpClient& hc = target->host.find("overpass") != std::string::npos ? hcLong_ : hc_;

  Status last;
  bool lastWasTooMany = false;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (auto e = wait(ctx, target->host)) return {std::nullopt, e};
    TransferRequest req = buildRequest(method, *target, form, headers,
                                       {{"User-Agent", kUserAgent},
                                        {"Accept",
                                         "text/html,application/xhtml+xml,application/xml;q=0.9,"
                                         "application/json;q=0.8,*/*;q=0.7"},
                                        {"Accept-Language", "de-DE,de;q=0.9,en;q=0.6,fr;q=0.5"},
                                        {"Accept-Encoding", "gzip"}});
    req.timeout = hc.timeout;
    req.bodyCap = kDoBodyCap;
    auto reply = hc.transport->perform(ctx, req);
    if (!reply) {
      if (ctx.done()) return {std::nullopt, ctx.err()};
      // The program's own server: the same address gives the same refusal on every attempt.
      if (reply.error().isOwnAddress()) return {std::nullopt, reply.error()};
      // The proxy: every request would meet it again.
      if (reply.error().isProxy()) {
        proxyFailed(reply.error());
        return {std::nullopt, reply.error()};
      }
      last = reply.error();
      lastWasTooMany = false;
      backoff(ctx, attempt);
      continue;
    }
    int status = static_cast<int>(reply->status);
    if (status == 429 || status >= 500) {
      last = Error::failed("HTTP " + std::to_string(status));
      lastWasTooMany = status == 429;
      backoff(ctx, attempt + 1);
      continue;
    }
    std::string reason = blockReason(*reply);
    std::string server = headerValue(reply->headers, "Server");
    Response page = toResponse(std::move(reply.value()));
    if (reason.empty()) return {std::move(page), std::nullopt};
    if (!server.empty()) reason += ", server: " + server;
    return {std::move(page), Error::blocked(std::move(reason), std::string(address))};
  }
  if (lastWasTooMany)
    return {std::nullopt, Error::blocked("HTTP 429 (too many requests)", std::string(address))};
  return {std::nullopt, last};
}

FetchResult Client::Once(const Context& ctx, std::string_view method, std::string_view address,
                         const Form* form, const Headers* headers, std::chrono::nanoseconds timeout) {
  auto target = checkTarget(method, address);
  if (!target) return {std::nullopt, target.error()};
  if (Status closed = proxyFailure()) return {std::nullopt, closed};
  if (auto e = wait(ctx, target->host)) return {std::nullopt, e};

  Context attemptCtx = ctx.withTimeout(timeout);
  TransferRequest req = buildRequest(
      method, *target, form, headers,
      {{"User-Agent", kUserAgent}, {"Accept", "application/json,*/*;q=0.5"}, {"Accept-Encoding", "gzip"}});
  req.timeout = hcLong_.timeout;
  req.bodyCap = kOnceBodyCap;
  auto reply = hcLong_.transport->perform(attemptCtx, req);
  if (!reply) {
    if (ctx.done()) return {std::nullopt, ctx.err()};
    if (reply.error().isContextEnd()) {
      // The attempt's own time-out, not the caller's: an ordinary transport failure.
      return {std::nullopt, Error::failed(operationWord(req.method) + " \"" + req.url +
                                          "\": context deadline exceeded (timeout)")};
    }
    if (reply.error().isProxy()) proxyFailed(reply.error());
    return {std::nullopt, reply.error()};
  }
  return {toResponse(std::move(reply.value())), std::nullopt};
}

}  // namespace vnl
