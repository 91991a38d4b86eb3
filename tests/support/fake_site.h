// A web site for tests: a cpp-httplib server on 127.0.0.1 (a free port) that answers through
// handlers the test installs and records every request it got.
//
// Handlers fill an httplib::Response (status, headers, body). The body goes out byte for byte as
// set: the server never compresses it, so a test that wants gzip sets "Content-Encoding" itself
// and gives gzipped bytes (see gzipped()).
//
//   FakeSite site;
//   site.on("GET", "/suche/zahnarzt", [](const SeenRequest&, httplib::Response& res) {
//     res.set_content(readFile(...), "text/html");
//   });
//   client.Get(ctx, site.url() + "/suche/zahnarzt");
//   EXPECT_EQ(site.requests()[0].header("Accept-Encoding"), "gzip");
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vnl::test {

// One request as the site received it.
struct SeenRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw text after "?", as sent
  std::string body;
  httplib::Headers headers;                  // names compared without regard to case
  std::chrono::steady_clock::time_point at;  // arrival

  // The first value of the header, or empty text.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
};

using Handler = std::function<void(const SeenRequest&, httplib::Response&)>;

class FakeSite {
 public:
  FakeSite();
  // Releases handlers waiting in hang(), then stops the server.
  ~FakeSite();
  FakeSite(const FakeSite&) = delete;
  FakeSite& operator=(const FakeSite&) = delete;

  std::string url() const;   // "http://127.0.0.1:<port>"
  std::string host() const;  // "127.0.0.1:<port>"
  int port() const { return port_; }

  // Answers method + path (exact, without the query) with h. A later call for the same pair
  // replaces the handler.
  void on(const std::string& method, const std::string& path, Handler h);
  // Answers everything that no on() matches. Without it such requests get 404 "not found".
  void otherwise(Handler h);

  // Whether a handler of on() answers method + path.
  bool serves(const std::string& method, const std::string& path) const;

  // All requests so far, in arrival order, and how many there were.
  std::vector<SeenRequest> requests() const;
  size_t requestCount() const;

  // For a handler: blocks until the site is torn down, so the client sees a server that never
  // answers (or, inside a content provider, a body that never ends).
  void hang();

 private:
  void serve(const httplib::Request& req, httplib::Response& res);

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;  // guards handlers_, fallback_, seen_ and closing_
  std::condition_variable closingCv_;
  std::map<std::pair<std::string, std::string>, Handler> handlers_;
  Handler fallback_;
  std::vector<SeenRequest> seen_;
  bool closing_ = false;
};

// A port on 127.0.0.1 where nothing listens: a socket holds it (so no server of another test takes
// it meanwhile) but never listens, so every connection to it is refused at once.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  std::string url() const;  // "http://127.0.0.1:<port>"
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Sends one request through a throwaway client to a throwaway site. The first exchange of a
// process pays for the HTTP library's own set-up (a tenth of a second under ThreadSanitizer, against
// a millisecond or two later); a test that measures the time between arrivals calls this first, so
// that it does not measure the set-up.
void warmUpHttpClient();

// A handler that answers with this status, body and headers.
Handler answer(int status, std::string body, httplib::Headers headers = {});

// The gzip form of data (one member), for bodies that tests serve with "Content-Encoding: gzip".
std::string gzipped(std::string_view data);

}  // namespace vnl::test
