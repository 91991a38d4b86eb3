#include "support/fake_site.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <memory>
#include <stdexcept>

#include "fetch/client.h"
#include "support/raw_http.h"

namespace vnl::test {
namespace {

// cpp-httplib comes as a shared library built without ThreadSanitizer. Reading its first request,
// a process sets up a table of the library's own (a function-local static) on whichever server
// thread reads it; a thread of another server that reads a request later reaches that table past
// the library's inline guard check, which ThreadSanitizer cannot see, and a race is reported that
// is none. So before the first fake site the process serves one request on a throwaway server and
// joins its threads: every server thread made afterwards comes after that set-up.
void settleLibraryStatics() {
  static const bool settled = [] {
    httplib::Server server;
    server.Get("/",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return false;
    std::thread listening([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rawRequest(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    server.stop();
    listening.join();
    return true;
  }();
  (void)settled;
}

}  // namespace

std::string SeenRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

FakeSite::FakeSite() {
  settleLibraryStatics();
  auto route = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  server_.Get(".*", route);
  server_.Post(".*", route);
  server_.Put(".*", route);
  server_.Patch(".*", route);
  server_.Delete(".*", route);
  server_.Options(".*", route);
  // One request per connection: a connection that a client keeps open would hold stop() until
  // the server's keep-alive time-out.
  server_.set_keep_alive_max_count(1);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake site: cannot bind to 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() before the server runs would be lost, and the destructor would wait for ever.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeSite::~FakeSite() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closing_ = true;
  }
  closingCv_.notify_all();
  server_.stop();
  thread_.join();
}

std::string FakeSite::url() const { return "http://" + host(); }

std::string FakeSite::host() const { return "127.0.0.1:" + std::to_string(port_); }

void FakeSite::on(const std::string& method, const std::string& path, Handler h) {
  std::lock_guard<std::mutex> lock(mu_);
  handlers_[{method, path}] = std::move(h);
}

void FakeSite::otherwise(Handler h) {
  std::lock_guard<std::mutex> lock(mu_);
  fallback_ = std::move(h);
}

bool FakeSite::serves(const std::string& method, const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  return handlers_.count({method, path}) > 0;
}

std::vector<SeenRequest> FakeSite::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_;
}

size_t FakeSite::requestCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_.size();
}

void FakeSite::hang() {
  std::unique_lock<std::mutex> lock(mu_);
  closingCv_.wait(lock, [this] { return closing_; });
}

void FakeSite::serve(const httplib::Request& req, httplib::Response& res) {
  SeenRequest seen;
  seen.method = req.method;
  size_t q = req.target.find('?');
  seen.path = req.target.substr(0, q);
  seen.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
  seen.body = req.body;
  seen.headers = req.headers;
  seen.at = std::chrono::steady_clock::now();

  Handler h;
  {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back(seen);
    auto it = handlers_.find({seen.method, seen.path});
    if (it == handlers_.end() && seen.method == "HEAD") it = handlers_.find({"GET", seen.path});
    h = it != handlers_.end() ? it->second : fallback_;
  }
  if (!h) {
    res.status = 404;
    res.set_content("not found", "text/plain");
  } else {
    h(seen, res);
  }

  // httplib compresses a body set with set_content when the client accepts gzip; a body served
  // through a provider of known length goes out untouched.
  if (!res.body.empty()) {
    std::string type = res.get_header_value("Content-Type");
    res.headers.erase("Content-Type");
    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    res.set_content_provider(body->size(), type,
                             [body](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(body->data() + offset, length);
                             });
    if (type.empty()) res.headers.erase("Content-Type");
  }
}

ClosedPort::ClosedPort() {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) throw std::runtime_error("closed port: no socket");
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = 0;
  socklen_t len = sizeof at;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
    close(fd_);
    throw std::runtime_error("closed port: cannot bind to 127.0.0.1");
  }
  port_ = ntohs(at.sin_port);
}

ClosedPort::~ClosedPort() { close(fd_); }

std::string ClosedPort::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void warmUpHttpClient() {
  FakeSite site;
  site.otherwise(answer(200, "ok"));
  (void)NewClient(std::chrono::nanoseconds(0))->Get(Context(), site.url() + "/");
}

Handler answer(int status, std::string body, httplib::Headers headers) {
  return [status, body = std::move(body), headers = std::move(headers)](const SeenRequest&,
                                                                        httplib::Response& res) {
    res.status = status;
    for (const auto& [name, value] : headers) res.set_header(name, value);
    res.body = body;
  };
}

std::string gzipped(std::string_view data) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("gzipped: deflateInit2 failed");
  }
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzipped: deflate failed");
  return out;
}

}  // namespace vnl::test
