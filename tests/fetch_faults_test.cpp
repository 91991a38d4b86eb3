// Hostile and broken servers against the polite client: every exchange ends within the client's
// time-outs with a page, an error or a block, and no body grows past the client's caps.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "fetch/client.h"
#include "support/fake_site.h"
#include "support/instant_clock.h"

namespace vnl {
namespace {

using namespace std::chrono_literals;
using test::FakeSite;
using test::SeenRequest;
using SteadyTime = std::chrono::steady_clock;

// A server that accepts connections and resets each one at once (a close with no linger time
// sends RST), as an overloaded or hostile site may.
class ResettingServer {
 public:
  ResettingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) break;
        ++accepted_;
        linger l{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(c);
      }
    });
  }
  ~ResettingServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int accepted() const { return accepted_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

struct Instant {
  Instant()
      : clock(std::make_shared<test::InstantClock>()), client(NewClient(0ns, ClientOptions{clock, 2s})) {}
  std::shared_ptr<test::InstantClock> clock;
  std::unique_ptr<Client> client;
};

TEST(HostileServers, ResetConnectionsAreATransportFailureAfterTheRetries) {
  ResettingServer server;
  Instant t;
  Context ctx;
  auto t0 = SteadyTime::now();
  auto r = t.client->Get(ctx, server.url());
  EXPECT_LT(SteadyTime::now() - t0, 5s);
  EXPECT_FALSE(r.response.has_value());
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->kind(), ErrorKind::kFailed) << r.error->message();
  EXPECT_EQ(server.accepted(), 4);
}

TEST(HostileServers, BodiesThatStallOrNeverEnd) {
  FakeSite site;
  // A page that sends its first kilobyte and then nothing more.
  site.on("GET", "/stall", [&](const SeenRequest&, httplib::Response& res) {
    res.set_content_provider("text/html", [&](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write(std::string(1024, 's').data(), 1024);
      site.hang();
      return false;
    });
  });
  // A page without end, and one of 10 MB of binary garbage.
  site.on("GET", "/endless", [](const SeenRequest&, httplib::Response& res) {
    res.set_chunked_content_provider("text/html", [](size_t, httplib::DataSink& sink) {
      static const std::string chunk(64 * 1024, 'e');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  std::string garbage(10 << 20, '\0');
  uint32_t x = 2463534242u;
  for (char& c : garbage) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  site.on("GET", "/garbage", test::answer(200, garbage, {{"Content-Type", "text/html"}}));

  Instant t;
  Context ctx;
  auto t0 = SteadyTime::now();
  auto r = t.client->Once(ctx, "GET", site.url() + "/stall", nullptr, nullptr, 300ms);
  EXPECT_LT(SteadyTime::now() - t0, 3s);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->kind(), ErrorKind::kFailed);
  EXPECT_FALSE(ctx.done());

  t0 = SteadyTime::now();
  r = t.client->Get(ctx, site.url() + "/endless");
  EXPECT_LT(SteadyTime::now() - t0, 30s);
  ASSERT_TRUE(r.ok()) << r.error->message();
  EXPECT_EQ(r.response->body.size(), kDoBodyCap);

  r = t.client->Get(ctx, site.url() + "/garbage");
  ASSERT_TRUE(r.ok()) << r.error->message();
  EXPECT_EQ(r.response->body, garbage);
}

TEST(HostileServers, RedirectsToOtherSchemesOrInCirclesAreNotFollowed) {
  const std::vector<std::string> targets = {"file:///etc/passwd",     "ftp://127.0.0.1/x",
                                            "gopher://127.0.0.1:70/", "dict://127.0.0.1:11211/stat",
                                            "javascript:alert(1)",    "data:text/html,<b>x</b>"};
  FakeSite site;
  site.on("GET", "/a", [](const SeenRequest&, httplib::Response& res) { res.set_redirect("/b"); });
  site.on("GET", "/b", [](const SeenRequest&, httplib::Response& res) { res.set_redirect("/a"); });
  for (size_t i = 0; i < targets.size(); ++i) {
    site.on("GET", "/to/" + std::to_string(i),
            [target = targets[i]](const SeenRequest&, httplib::Response& res) { res.set_redirect(target); });
  }
  Instant t;
  Context ctx;
  auto r = t.client->Get(ctx, site.url() + "/a");
  ASSERT_TRUE(r.error.has_value());
  EXPECT_NE(r.error->message().find("10 redirects"), std::string::npos) << r.error->message();

  for (size_t i = 0; i < targets.size(); ++i) {
    SCOPED_TRACE(targets[i]);
    r = t.client->Get(ctx, site.url() + "/to/" + std::to_string(i));
    EXPECT_FALSE(r.response.has_value());
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->kind(), ErrorKind::kFailed);
    EXPECT_NE(r.error->message().find("Unsupported protocol"), std::string::npos) << r.error->message();
  }
  EXPECT_FALSE(ctx.done());
}

}  // namespace
}  // namespace vnl
