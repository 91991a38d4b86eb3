/*
 * Tests of the HTTP client made by NewClient, driving its Get, Do and Once calls against FakeSite
 * servers on this machine. Each test registers handlers on a fake site, sends requests through a
 * client, and then checks two things: what the site saw (method, body, headers, request count,
 * arrival times) and what the FetchResult holds (response, error kind, message, block details).
 * Most tests use Instant, which records pacing and back-off waits instead of sleeping, so retry
 * schedules are compared as lists of seconds. The pacing, cancel and timeout tests run in real
 * time with explicit slack. OwnServer marks one fake site's port as the program's own, so requests
 * that would reach it must be refused.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include "fetch/client.h"
#include "fetch/own_address.h"
#include "support/fake_site.h"
#include "support/instant_clock.h"

namespace vnl {
namespace {

using namespace std::chrono_literals;
using test::FakeSite;
using test::InstantClock;
using test::SeenRequest;
using SteadyTime = std::chrono::steady_clock;

// The default User-Agent that Do and Once send. The header tests compare it byte for byte.
constexpr const char* kBrowserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
    "Safari/537.36";

// A client whose waits are virtual and recorded; no pacing unless a delay is given.
struct Instant {
  // The second option is the back-off base; the own-address test below calls 30 s a back-off. With
  // 2 s, the tests below see transport failures wait 2, 4, 8, 16 s and server errors wait 4, 8,
  // 16, 32 s.
  explicit Instant(std::chrono::nanoseconds delay = 0ns)
      : clock(std::make_shared<InstantClock>()), client(NewClient(delay, ClientOptions{clock, 2s})) {}
  std::shared_ptr<InstantClock> clock;
  // Built after clock in the initialiser list because it is declared after it, so the clock it is
  // given already exists.
  std::unique_ptr<Client> client;
};

// An address on this machine where nothing listens.
std::string refusingAddress() {
  // The fake site exists only to get a port on this machine. It is destroyed at the end of the
  // inner block, so nothing listens there afterwards.
  std::string url;
  {
    FakeSite gone;
    url = gone.url();
  }
  // The trailing slash lets callers append a path directly, as TransportFailureFourTimes does.
  return url + "/";
}

// Converts whole seconds into the nanosecond durations the clock records, so whole lists compare
// with a single EXPECT_EQ.
std::vector<std::chrono::nanoseconds> seconds(std::initializer_list<int> s) {
  std::vector<std::chrono::nanoseconds> out;
  for (int v : s) out.push_back(std::chrono::seconds(v));
  return out;
}

TEST(ClientHeaders, DoSendsBrowserHeadersAndTheCallersOnTop) {
  FakeSite site;
  site.on("POST", "/ajaxsuche", test::answer(200, "{}"));
  Instant t;
  Context ctx;
  // The form is written in the order WO, umkreis, WAS. The body expected below lists the fields in
  // byte order of their keys (WAS, WO, umkreis), with the space encoded as +.
  Form form{{"WO", {"Bad Homburg"}}, {"umkreis", {"-1"}}, {"WAS", {"Zahnarzt"}}};
  // Caller header names are given in lowercase. The site must see them in canonical form, and each
  // only once.
  Headers headers{{"referer", site.url() + "/suche"}, {"x-requested-with", "XMLHttpRequest"}};
  auto r = t.client->Do(ctx, "POST", site.url() + "/ajaxsuche", &form, &headers);
  ASSERT_TRUE(r.ok()) << r.error->message();

  ASSERT_EQ(site.requestCount(), 1u);
  SeenRequest got = site.requests()[0];
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.body, "WAS=Zahnarzt&WO=Bad+Homburg&umkreis=-1");
  struct Want {
    const char* name;
    std::string value;
  };
  // Each name is checked for count 1, so a caller header never goes out beside a default of the
  // same name.
  for (const Want& w : {
           Want{"User-Agent", kBrowserAgent},
           Want{"Accept",
                "text/html,application/xhtml+xml,application/xml;q=0.9,application/json;q=0.8,*/*;q=0.7"},
           Want{"Accept-Language", "de-DE,de;q=0.9,en;q=0.6,fr;q=0.5"},
           Want{"Accept-Encoding", "gzip"},
           Want{"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"},
           Want{"Referer", site.url() + "/suche"},
           Want{"X-Requested-With", "XMLHttpRequest"},
       }) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(got.headers.count(w.name), 1u);
    EXPECT_EQ(got.header(w.name), w.value);
  }
  // The POST must go out without any Expect header.
  EXPECT_FALSE(got.hasHeader("Expect"));

  // Without a form: no body type; a caller's User-Agent replaces the browser's.
  Headers own{{"user-agent", "Varnolist/1.9.1"}};
  // Without a form there is no body, so Content-Type must be absent. The caller's lowercase
  // user-agent replaces the default instead of being added as a second header.
  ASSERT_TRUE(t.client->Do(ctx, "GET", site.url() + "/x?a=1", nullptr, &own).ok());
  got = site.requests()[1];
  EXPECT_EQ(got.method, "GET");
  // The query string arrives apart from the path.
  EXPECT_EQ(got.query, "a=1");
  EXPECT_FALSE(got.hasHeader("Content-Type"));
  EXPECT_EQ(got.headers.count("User-Agent"), 1u);
  EXPECT_EQ(got.header("User-Agent"), "Varnolist/1.9.1");
}

TEST(ClientHeaders, OnceSendsItsOwnDefaults) {
  FakeSite site;
  site.on("POST", "/api/interpreter", test::answer(200, "{\"elements\":[]}"));
  Instant t;
  Context ctx;
  Form form{{"data", {"[out:json];node(1);out;"}}};
  // Once with null headers falls back to its own defaults, not to Do's. Its last argument is the
  // attempt's time limit, as ClientTimeouts shows.
  auto r = t.client->Once(ctx, "POST", site.url() + "/api/interpreter", &form, nullptr, 5s);
  ASSERT_TRUE(r.ok()) << r.error->message();
  SeenRequest got = site.requests()[0];
  // Brackets, colon, semicolon and parentheses are all percent-encoded in a form value.
  EXPECT_EQ(got.body, "data=%5Bout%3Ajson%5D%3Bnode%281%29%3Bout%3B");
  EXPECT_EQ(got.header("User-Agent"), kBrowserAgent);
  EXPECT_EQ(got.header("Accept"), "application/json,*/*;q=0.5");
  EXPECT_EQ(got.header("Accept-Encoding"), "gzip");
  EXPECT_EQ(got.header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
  // Unlike Do, Once sends no Accept-Language.
  EXPECT_FALSE(got.hasHeader("Accept-Language"));
}

// Each hyphen-separated part gets a capital first letter and lowercase for the rest. A name that
// is not a valid token, such as one with a space, comes back unchanged.
TEST(ClientHeaders, CanonicalNames) {
  EXPECT_EQ(canonicalHeaderKey("referer"), "Referer");
  EXPECT_EQ(canonicalHeaderKey("x-REQUESTED-with"), "X-Requested-With");
  EXPECT_EQ(canonicalHeaderKey("cf-mitigated"), "Cf-Mitigated");
  EXPECT_EQ(canonicalHeaderKey("bad name"), "bad name");
}

TEST(ClientBlocks, AnswersAreClassified) {
  // Both lengths are exact: 4000 + 28 + 972 = 5000 bytes and 20000 + 19 + 4981 = 25000 bytes. On a
  // 200 answer the marker counts in the 5000-byte page but not in the 25000-byte one, so the size
  // limit for scanning 200 pages lies between the two.
  const std::string marker5000 =
      std::string(4000, 'x') + "<title>Access Denied</title>" + std::string(972, 'x');
  const std::string recaptcha25000 =
      std::string(20000, 'x') + "class=\"g-recaptcha\"" + std::string(4981, 'x');
  struct Case {
    const char* name;
    int status;
    httplib::Headers headers;
    std::string body;
    std::string reason;  // empty: an ordinary page
  };
  // Rules the table fixes: 401 and 403 always block. On 403 only the head of the body is scanned,
  // since a marker after 30000 bytes is missed while one at the start of a 40000-byte body is
  // found. A 403 takes precedence over challenge headers. Challenge headers need a non-empty
  // value. An empty 202 blocks but a 202 with a body does not. 404 is an ordinary page. Markers
  // match case-sensitively. When several markers are present, the reported one is the first in the
  // client's own list, not the first in the body.
  const Case cases[] = {
      {"403 with marker and server",
       403,
       {{"Server", "nginx"}},
       "<script src=datadome.js>",
       "HTTP 403, anti-bot page: datadome, server: nginx"},
      {"403 bare", 403, {}, "", "HTTP 403"},
      {"401", 401, {}, "login", "HTTP 401"},
      {"403 marker beyond the scanned head", 403, {}, std::string(30000, 'x') + "datadome", "HTTP 403"},
      {"403 big page with marker in the head",
       403,
       {},
       "px-captcha" + std::string(40000, 'x'),
       "HTTP 403, anti-bot page: px-captcha"},
      {"AWS WAF", 200, {{"X-Amzn-Waf-Action", "challenge"}}, "<html>", "AWS WAF challenge"},
      {"AWS WAF header empty", 200, {{"X-Amzn-Waf-Action", ""}}, "<html>", ""},
      {"Cloudflare", 200, {{"Cf-Mitigated", "challenge"}}, "<html>", "Cloudflare challenge"},
      {"403 before the challenge headers", 403, {{"Cf-Mitigated", "challenge"}}, "", "HTTP 403"},
      {"Cloudflare on 200",
       200,
       {{"cf-mitigated", "challenge"}, {"Server", "cloudflare"}},
       "<html>",
       "Cloudflare challenge, server: cloudflare"},
      {"202 empty", 202, {}, "", "HTTP 202, empty page"},
      {"202 with body", 202, {}, "<html>queued</html>", ""},
      {"marker in a small page", 200, {}, marker5000, "HTTP 200, anti-bot page: Access Denied"},
      {"marker in a big page", 200, {}, recaptcha25000, ""},
      {"markers in their order",
       200,
       {},
       "g-recaptcha https://geo.captcha-delivery.com/c",
       "HTTP 200, anti-bot page: captcha-delivery.com"},
      {"cloudflare host",
       200,
       {},
       "<script src=\"https://challenges.cloudflare.com/turnstile\">",
       "HTTP 200, anti-bot page: challenges.cloudflare.com"},
      {"hcaptcha host", 200, {}, "https://js.hcaptcha.com/1/api.js", "HTTP 200, anti-bot page: hcaptcha.com"},
      {"markers are case-sensitive", 200, {}, "DataDome PX-CAPTCHA", ""},
      {"404 is a page", 404, {}, "<h1>nicht gefunden</h1>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh site and client per case, so no case's cookies or pacing reach the next.
    FakeSite site;
    site.on("GET", "/p", test::answer(c.status, c.body, c.headers));
    Instant t;
    Context ctx;
    const std::string address = site.url() + "/p";
    auto r = t.client->Get(ctx, address);
    // Blocks and ordinary answers alike are sent once. Only server errors, 429 and transport
    // failures are retried, as the ClientRetries tests show.
    EXPECT_EQ(site.requestCount(), 1u);  // never retried
    // A blocked result still carries the response, so callers can inspect the page.
    ASSERT_TRUE(r.response.has_value());
    EXPECT_EQ(r.response->status, c.status);
    EXPECT_EQ(r.response->body, c.body);
    if (c.reason.empty()) {
      EXPECT_TRUE(r.ok()) << r.error->message();
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error->isBlocked());
    EXPECT_EQ(r.error->message(), "blocked by site (" + c.reason + ")");
    ASSERT_NE(r.error->block(), nullptr);
    EXPECT_EQ(r.error->block()->reason, c.reason);
    // The block names the address the caller asked for, as the next test also shows after a
    // redirect.
    EXPECT_EQ(r.error->block()->url, address);
  }
}

TEST(ClientBlocks, BlockNamesTheAskedAddressAndSurvivesWrapping) {
  FakeSite site;
  // The first hop answers with a redirect; the page it leads to answers 403 with an empty body.
  site.on("GET", "/start", [](const SeenRequest&, httplib::Response& res) { res.set_redirect("/denied"); });
  site.on("GET", "/denied", test::answer(403, ""));
  Instant t;
  Context ctx;
  auto r = t.client->Get(ctx, site.url() + "/start");
  ASSERT_TRUE(r.response.has_value());
  // The response records the final address after redirects, while the block below keeps the
  // starting one.
  EXPECT_EQ(r.response->url, site.url() + "/denied");
  ASSERT_TRUE(r.error.has_value());
  // The block details must survive wrapping with caller context.
  Error wrapped = r.error->wrap("gelbe seiten page 2");
  EXPECT_TRUE(wrapped.isBlocked());
  EXPECT_EQ(wrapped.block()->reason, "HTTP 403");
  EXPECT_EQ(wrapped.block()->url, site.url() + "/start");
}

TEST(ClientRetries, ServerErrorThenPage) {
  FakeSite site;
  int calls = 0;
  site.on("GET", "/p", [&](const SeenRequest&, httplib::Response& res) {
    // Only the first call answers 503. The retry finds the page after one back-off wait of 4 s,
    // the first step for server errors.
    res.status = ++calls == 1 ? 503 : 200;
    res.body = calls == 1 ? "busy" : "<html>ok</html>";
  });
  Instant t;
  Context ctx;
  auto r = t.client->Get(ctx, site.url() + "/p");
  ASSERT_TRUE(r.ok()) << r.error->message();
  EXPECT_EQ(r.response->body, "<html>ok</html>");
  EXPECT_EQ(site.requestCount(), 2u);
  EXPECT_EQ(t.clock->realWaits(), seconds({4}));
}

TEST(ClientRetries, TooManyRequestsFourTimesIsABlockWithoutPage) {
  FakeSite site;
  site.on("GET", "/p", test::answer(429, "slow down"));
  Instant t;
  Context ctx;
  // Four attempts all answered 429: there is no response, and the result is a block with a 429
  // reason, after four waits doubling from 4 s.
  auto r = t.client->Get(ctx, site.url() + "/p");
  EXPECT_FALSE(r.response.has_value());
  ASSERT_TRUE(r.error.has_value());
  EXPECT_TRUE(r.error->isBlocked());
  EXPECT_EQ(r.error->block()->reason, "HTTP 429 (too many requests)");
  EXPECT_EQ(site.requestCount(), 4u);
  EXPECT_EQ(t.clock->realWaits(), seconds({4, 8, 16, 32}));
}

TEST(ClientRetries, ServerErrorFourTimesIsThatError) {
  FakeSite site;
  site.on("GET", "/p", test::answer(500, "oops"));
  Instant t;
  Context ctx;
  auto r = t.client->Get(ctx, site.url() + "/p");
  EXPECT_FALSE(r.response.has_value());
  ASSERT_TRUE(r.error.has_value());
  EXPECT_FALSE(r.error->isBlocked());
  // After four server errors the message is just the status of the last answer.
  EXPECT_EQ(r.error->message(), "HTTP 500");
  EXPECT_EQ(site.requestCount(), 4u);
  EXPECT_EQ(t.clock->realWaits(), seconds({4, 8, 16, 32}));

  // Only a last answer of 429 makes a block; a 429 earlier on does not.
  FakeSite mixed;
  int calls = 0;
  // Calls 1 to 3 answer 429 and call 4 answers 502. The result follows only the last status, so it
  // is a plain failure.
  mixed.on("GET", "/p",
           [&](const SeenRequest&, httplib::Response& res) { res.status = ++calls < 4 ? 429 : 502; });
  // The same client is reused. Its clock's recorded waits are not checked again here.
  r = t.client->Get(ctx, mixed.url() + "/p");
  ASSERT_TRUE(r.error.has_value());
  EXPECT_FALSE(r.error->isBlocked());
  EXPECT_EQ(r.error->message(), "HTTP 502");
}

TEST(ClientRetries, TransportFailureFourTimes) {
  Instant t;
  Context ctx;
  // The address itself holds "429": the outcome must not depend on the text of the failure.
  auto r = t.client->Get(ctx, refusingAddress() + "seite429");
  EXPECT_FALSE(r.response.has_value());
  ASSERT_TRUE(r.error.has_value());
  EXPECT_FALSE(r.error->isBlocked());
  EXPECT_NE(r.error->message().find("connection refused"), std::string::npos) << r.error->message();
  // Transport failures back off from 2 s, half the server-error schedule.
  EXPECT_EQ(t.clock->realWaits(), seconds({2, 4, 8, 16}));
}

TEST(ClientRetries, UnusableAddressSendsNothing) {
  Instant t;
  Context ctx;
  for (const char* address :
       {"http://ho st/", "http://127.0.0.1:port/", "ftp://127.0.0.1/x", "/relative", ""}) {
    SCOPED_TRACE(address);
    auto r = t.client->Get(ctx, address);
    EXPECT_FALSE(r.response.has_value());
    EXPECT_TRUE(r.error.has_value());
  }
  // waits() includes pacing slots as well as back-off (the pacing test sees a 0 ns entry for the
  // first request). An empty list shows these addresses fail before any pacing or retry.
  EXPECT_TRUE(t.clock->waits().empty());
}

TEST(ClientBody, GzipIsDecodedOnlyWhenDeclaredExactlyAndReal) {
  const std::string page = "<html>" + std::string(5000, 'a') + "</html>";
  struct Case {
    const char* name;
    std::string encoding;
    std::string sent;
    std::string want;
  };
  // Decoding happens only for the exact value "gzip" and only when the body really is gzip. A
  // declared-gzip body that is plain, short or empty passes through as it is. Two concatenated
  // members decode to both parts joined.
  const Case cases[] = {
      {"declared and real", "gzip", test::gzipped(page), page},
      {"two members", "gzip", test::gzipped("<html>") + test::gzipped("</html>"), "<html></html>"},
      {"declared but plain", "gzip", page, page},
      {"declared, short and plain", "gzip", "ok", "ok"},
      {"declared and empty", "gzip", "", ""},
      {"other name", "x-gzip", test::gzipped(page), test::gzipped(page)},
      {"not declared", "", test::gzipped(page), test::gzipped(page)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSite site;
    httplib::Headers h;
    if (!c.encoding.empty()) h.emplace("Content-Encoding", c.encoding);
    site.on("GET", "/p", test::answer(200, c.sent, h));
    Instant t;
    Context ctx;
    auto r = t.client->Get(ctx, site.url() + "/p");
    ASSERT_TRUE(r.ok()) << r.error->message();
    EXPECT_EQ(r.response->body, c.want);
    EXPECT_EQ(site.requestCount(), 1u);
  }
}

TEST(ClientBody, CorruptGzipIsAReadFailure) {
  // The first copy is cut to half its size. The second flips one byte at offset 12, past the fixed
  // 10-byte gzip header, inside the compressed data.
  std::string broken = test::gzipped(std::string(10000, 'x'));
  broken.resize(broken.size() / 2);  // cut in the middle
  std::string garbled = test::gzipped("<html>hallo</html>");
  garbled[12] ^= 0x55;
  for (const std::string& body : {broken, garbled}) {
    FakeSite site;
    site.on("GET", "/p", test::answer(200, body, {{"Content-Encoding", "gzip"}}));
    Instant t;
    Context ctx;
    auto r = t.client->Get(ctx, site.url() + "/p");
    EXPECT_FALSE(r.response.has_value());
    ASSERT_TRUE(r.error.has_value());
    EXPECT_NE(r.error->message().find("gzip"), std::string::npos) << r.error->message();
    // A body that claims gzip but cannot be decoded counts as a read failure. It is retried four
    // times on the transport schedule, 2 s doubling, and never returns a response.
    EXPECT_EQ(site.requestCount(), 4u);
    EXPECT_EQ(t.clock->realWaits(), seconds({2, 4, 8, 16}));
  }
}

TEST(ClientBody, BodiesAreCutAtTheCap) {
  // A small body that inflates past both caps: 51 gzip members of 1 MiB each.
  std::string bomb;
  const std::string member = test::gzipped(std::string(1 << 20, 'z'));
  // kOnceBodyCap >> 20 is the Once cap in MiB. The <= adds one more member, so the inflated size
  // passes that cap by 1 MiB and, the cases show, Do's cap as well.
  for (size_t i = 0; i <= kOnceBodyCap >> 20; ++i) bomb += member;
  FakeSite site;
  // /raw is 4096 bytes over Do's cap. /exact is exactly at it and must not be treated as cut.
  site.on("GET", "/raw", test::answer(200, std::string(kDoBodyCap + 4096, 'r')));
  site.on("GET", "/exact", test::answer(200, std::string(kDoBodyCap, 'e')));
  site.on("GET", "/bomb", test::answer(200, bomb, {{"Content-Encoding", "gzip"}}));
  Instant t;
  Context ctx;
  struct Case {
    const char* path;
    bool once;
    size_t size;
    char fill;
  };
  // A cut body is still a success, truncated to exactly the cap. The fill check shows only real
  // decoded bytes are kept.
  for (const Case& c : {Case{"/raw", false, kDoBodyCap, 'r'}, Case{"/exact", false, kDoBodyCap, 'e'},
                        Case{"/bomb", false, kDoBodyCap, 'z'}, Case{"/bomb", true, kOnceBodyCap, 'z'}}) {
    SCOPED_TRACE(std::string(c.path) + (c.once ? " once" : " do"));
    auto r = c.once ? t.client->Once(ctx, "GET", site.url() + c.path, nullptr, nullptr, 30s)
                    : t.client->Get(ctx, site.url() + c.path);
    ASSERT_TRUE(r.ok()) << r.error->message();
    EXPECT_EQ(r.response->body.size(), c.size);
    EXPECT_EQ(r.response->body.find_first_not_of(c.fill), std::string::npos);
  }
  // Four cases and four requests: cutting a body never causes a retry, and /bomb is fetched once
  // per case.
  EXPECT_EQ(site.requestCount(), 4u);
}

TEST(ClientRedirects, FinalAddressAndTheLimitOfTen) {
  FakeSite site;
  site.otherwise([](const SeenRequest& req, httplib::Response& res) {
    // /hop/N redirects to /hop/N-1; /hop/0 is the page.
    int n = std::stoi(req.path.substr(5));
    if (n == 0) {
      res.body = "<html>end</html>";
      return;
    }
    res.set_redirect("/hop/" + std::to_string(n - 1), n % 2 == 0 ? 301 : 302);
    res.body = "moved";
  });
  Instant t;
  Context ctx;
  // /hop/10 takes ten redirects to reach /hop/0 and succeeds. /hop/11 would need eleven and fails,
  // with the limit named in the message.
  auto r = t.client->Get(ctx, site.url() + "/hop/10");
  ASSERT_TRUE(r.ok()) << r.error->message();
  EXPECT_EQ(r.response->status, 200);
  EXPECT_EQ(r.response->body, "<html>end</html>");
  EXPECT_EQ(r.response->url, site.url() + "/hop/0");

  r = t.client->Get(ctx, site.url() + "/hop/11");
  EXPECT_FALSE(r.response.has_value());
  ASSERT_TRUE(r.error.has_value());
  EXPECT_NE(r.error->message().find("10 redirects"), std::string::npos) << r.error->message();
}

TEST(ClientCookies, OneJarPerClientSharedByDoAndOnce) {
  FakeSite site;
  site.on("GET", "/first", [](const SeenRequest&, httplib::Response& res) {
    res.set_header("Set-Cookie", "session=abc123; Path=/");
    res.body = "<html>1</html>";
  });
  site.on("GET", "/second", test::answer(200, "<html>2</html>"));
  // Two clients on one site: a cookie set through a's Get must reach a's later Get and Once but
  // never b.
  Instant a;
  Instant b;
  Context ctx;
  ASSERT_TRUE(a.client->Get(ctx, site.url() + "/first").ok());
  ASSERT_TRUE(a.client->Get(ctx, site.url() + "/second").ok());
  ASSERT_TRUE(a.client->Once(ctx, "GET", site.url() + "/second", nullptr, nullptr, 5s).ok());
  ASSERT_TRUE(b.client->Get(ctx, site.url() + "/second").ok());

  auto seen = site.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_FALSE(seen[0].hasHeader("Cookie"));
  EXPECT_EQ(seen[1].header("Cookie"), "session=abc123");
  EXPECT_EQ(seen[2].header("Cookie"), "session=abc123");
  EXPECT_FALSE(seen[3].hasHeader("Cookie"));
}

TEST(ClientPacing, SpacingOfOneHostWithTheRandomShare) {
  constexpr auto kDelay = 300ms;
  FakeSite site;
  site.on("GET", "/p", test::answer(200, "<html></html>"));
  Instant t(kDelay);
  Context ctx;
  // Twelve requests to one host. Each records one pacing wait, the first of them zero.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(t.client->Get(ctx, site.url() + "/p").ok());

  auto waits = t.clock->waits();
  ASSERT_EQ(waits.size(), 12u);
  EXPECT_EQ(waits[0], 0ns);  // the first request to a host goes out at once
  bool varied = false;
  for (size_t i = 1; i < waits.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(waits[i], kDelay);
    // With a 300 ms delay, every later wait lies between 300 and 400 ms: the delay plus a random
    // share of at most a third.
    EXPECT_LE(waits[i], kDelay + kDelay / 3);
    varied = varied || waits[i] != waits[1];
  }
  // Equal waits every time would mean the random share was never drawn.
  EXPECT_TRUE(varied) << "the random share never changed";
}

TEST(ClientPacing, ConcurrentRequestsAreSpreadPerHost) {
  // Real time: five requests to one host at once go out about a delay apart; a request to
  // another host (same address, another port) is not held up.
  constexpr auto kDelay = 150ms;
  constexpr auto kSlack = 100ms;  // scheduling on a busy machine
  FakeSite paced;
  FakeSite other;
  paced.on("GET", "/p", test::answer(200, "<html></html>"));
  other.on("GET", "/p", test::answer(200, "<html></html>"));
  auto client = NewClient(kDelay);
  Context ctx;

  auto t0 = SteadyTime::now();
  std::vector<std::future<FetchResult>> inFlight;
  for (int i = 0; i < 5; ++i) {
    // The lambdas capture client, ctx and paced by reference. All futures are joined by get()
    // below while those objects still exist.
    inFlight.push_back(std::async(std::launch::async, [&] { return client->Get(ctx, paced.url() + "/p"); }));
  }
  // Half a delay in, the paced requests are still waiting for their slots, so the other host's
  // request must go straight through.
  std::this_thread::sleep_for(kDelay / 2);
  auto otherStart = SteadyTime::now();
  ASSERT_TRUE(client->Get(ctx, other.url() + "/p").ok());
  EXPECT_LT(SteadyTime::now() - otherStart, kSlack);
  // Each paced request must succeed, so all five arrivals are counted.
  for (auto& f : inFlight) ASSERT_TRUE(f.get().ok());

  auto seen = paced.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_LT(seen[0].at - t0, kSlack);
  for (size_t k = 1; k < seen.size(); ++k) {
    SCOPED_TRACE(k);
    const int n = static_cast<int>(k);
    // The k-th slot lies at least k delays after t0, and no request arrives before its slot; a
    // lower bound taken from the first arrival instead would fail whenever that one was slow.
    EXPECT_GE(seen[k].at - t0, n * kDelay - 1ms);
    // Upper bound: at most k times the delay plus a third, plus scheduling slack, after the first
    // arrival.
    EXPECT_LE(seen[k].at - seen[0].at, n * (kDelay + kDelay / 3) + kSlack);
  }
}

// The steady clock, except that the first wait ends late: the thread of a request that a busy
// machine wakes long after its slot.
class LateFirstWake final : public Clock {
 public:
  explicit LateFirstWake(std::chrono::nanoseconds late) : late_(late) {}
  TimePoint now() override { return SteadyTime::now(); }
  Status sleepUntil(const Context& ctx, TimePoint t) override {
    // exchange returns false only for the first call. That caller's wake is pushed late, while
    // every later call sleeps to its own time, so exactly one wait is delayed. The sleep goes
    // through the context, so cancellation applies to it.
    return ctx.sleepUntil(firstBegun_.exchange(true) ? t : t + late_);
  }
  // The test polls this to learn when the first request has entered its pacing wait.
  bool firstBegun() const { return firstBegun_; }

 private:
  const std::chrono::nanoseconds late_;
  std::atomic<bool> firstBegun_{false};
};

TEST(ClientPacing, ARequestWokenLateStillKeepsTheDelayAfterTheOneThatWent) {
  // The first request wakes 1.2 delays after its slot, near the second's slot (a delay and a
  // random share of up to a third after the first's). Whichever leaves its wait first, the other
  // must go a whole delay later; had each kept only its slot, the two would arrive at most a fifth
  // of a delay apart.
  constexpr auto kDelay = 300ms;
  // 300 ms plus a fifth, so 360 ms. The second slot lies 300 to 400 ms after the first, so the
  // late first wake lands near it.
  constexpr auto kLate = kDelay + kDelay / 5;
  // The client's and the fake server's threads may add this much to one arrival and not the other
  // on a busy machine under the sanitizers.
  constexpr auto kSlack = 100ms;
  test::warmUpHttpClient();
  FakeSite site;
  site.on("GET", "/p", test::answer(200, "<html></html>"));
  auto clock = std::make_shared<LateFirstWake>(kLate);
  auto client = NewClient(kDelay, ClientOptions{clock, 2s});
  Context ctx;
  auto first = std::async(std::launch::async, [&] { return client->Get(ctx, site.url() + "/p"); });
  while (!clock->firstBegun()) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(client->Get(ctx, site.url() + "/p").ok());
  ASSERT_TRUE(first.get().ok());

  auto seen = site.requests();
  ASSERT_EQ(seen.size(), 2u);
  // Either request may arrive first, so the gap is taken as an absolute value.
  auto gap = seen[1].at > seen[0].at ? seen[1].at - seen[0].at : seen[0].at - seen[1].at;
  EXPECT_GE(gap, kDelay - kSlack);
}

TEST(ClientCancel, WhilePacingNothingIsSent) {
  FakeSite site;
  site.on("GET", "/p", test::answer(200, "<html></html>"));
  // A 10 s delay makes the second request wait for its slot long enough to cancel it there.
  auto client = NewClient(10s);
  Context ctx;
  ASSERT_TRUE(client->Get(ctx, site.url() + "/p").ok());

  auto second = std::async(std::launch::async, [&] { return client->Get(ctx, site.url() + "/p"); });
  std::this_thread::sleep_for(50ms);
  auto cancelAt = SteadyTime::now();
  ctx.cancel();
  FetchResult r = second.get();
  // Cancelling must end the wait within 200 ms instead of letting it run to the slot.
  EXPECT_LT(SteadyTime::now() - cancelAt, 200ms);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->kind(), ErrorKind::kCancelled);
  EXPECT_FALSE(r.response.has_value());
  // Only the first request was sent; the cancelled one never reached the site.
  EXPECT_EQ(site.requestCount(), 1u);
}

TEST(ClientCancel, AHangingRequestEndsAtOnce) {
  FakeSite site;
  // /silent never answers. /trickle sends the start of a chunked body, then hangs. So one request
  // is cancelled before any answer and one while reading the body.
  site.on("GET", "/silent", [&](const SeenRequest&, httplib::Response&) { site.hang(); });
  site.on("GET", "/trickle", [&](const SeenRequest&, httplib::Response& res) {
    res.set_chunked_content_provider("text/html", [&](size_t, httplib::DataSink& sink) {
      sink.write("<html>", 6);
      site.hang();
      return false;
    });
  });
  for (const char* path : {"/silent", "/trickle"}) {
    for (bool once : {false, true}) {
      SCOPED_TRACE(std::string(path) + (once ? " once" : " do"));
      auto client = NewClient(0ns);
      Context job;
      auto r = std::async(std::launch::async, [&] {
        // Once is given 100 s, far beyond the 200 ms bound, so only the cancel can end it in time.
        return once ? client->Once(job, "GET", site.url() + path, nullptr, nullptr, 100s)
                    : client->Get(job, site.url() + path);
      });
      std::this_thread::sleep_for(100ms);
      auto cancelAt = SteadyTime::now();
      job.cancel();
      FetchResult got = r.get();
      EXPECT_LT(SteadyTime::now() - cancelAt, 200ms);
      ASSERT_TRUE(got.error.has_value());
      EXPECT_EQ(got.error->kind(), ErrorKind::kCancelled);
    }
  }
}

TEST(ClientCancel, DuringBackOff) {
  FakeSite site;
  site.on("GET", "/p", test::answer(503, "busy"));
  // A 503 answer starts the 4 s back-off. The cancel at 100 ms must end that wait and prevent a
  // second request.
  auto client = NewClient(0ns);  // real back-off: 4 s after the first answer
  Context ctx;
  auto r = std::async(std::launch::async, [&] { return client->Get(ctx, site.url() + "/p"); });
  std::this_thread::sleep_for(100ms);
  auto cancelAt = SteadyTime::now();
  ctx.cancel();
  FetchResult got = r.get();
  EXPECT_LT(SteadyTime::now() - cancelAt, 200ms);
  ASSERT_TRUE(got.error.has_value());
  EXPECT_EQ(got.error->kind(), ErrorKind::kCancelled);
  EXPECT_EQ(site.requestCount(), 1u);
}

TEST(ClientTimeouts, CallerDeadlineAndOnceTimeOut) {
  FakeSite site;
  site.on("GET", "/silent", [&](const SeenRequest&, httplib::Response&) { site.hang(); });
  auto client = NewClient(0ns);

  // The caller's own deadline: its error, at once.
  Context job;
  // withTimeout gives a child context with its own deadline. Its expiry yields kDeadline while the
  // parent job stays running.
  Context bounded = job.withTimeout(150ms);
  auto t0 = SteadyTime::now();
  auto r = client->Get(bounded, site.url() + "/silent");
  EXPECT_LT(SteadyTime::now() - t0, 400ms);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->kind(), ErrorKind::kDeadline);

  // Once's time-out is an ordinary failure: the job goes on.
  t0 = SteadyTime::now();
  // Once's own time limit is not the context's. It becomes a kFailed error that mentions the
  // deadline, and the job context stays not done.
  r = client->Once(job, "GET", site.url() + "/silent", nullptr, nullptr, 150ms);
  auto took = SteadyTime::now() - t0;
  // 140 ms instead of 150 ms leaves room for timer rounding.
  EXPECT_GE(took, 140ms);
  EXPECT_LT(took, 400ms);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->kind(), ErrorKind::kFailed);
  EXPECT_NE(r.error->message().find("deadline"), std::string::npos) << r.error->message();
  EXPECT_FALSE(job.done());
}

TEST(ClientOnce, OneAttemptWhateverTheAnswer) {
  FakeSite site;
  site.on("GET", "/busy", test::answer(504, "gateway"));
  site.on("GET", "/denied", test::answer(403, "datadome"));
  Instant t;
  Context ctx;
  for (const char* path : {"/busy", "/denied"}) {
    SCOPED_TRACE(path);
    // Once returns 504 and a 403 page with a block marker as ordinary responses, without retrying
    // or classifying them.
    auto r = t.client->Once(ctx, "GET", site.url() + path, nullptr, nullptr, 5s);
    ASSERT_TRUE(r.ok()) << r.error->message();
    EXPECT_NE(r.response->status, 200);
  }
  EXPECT_EQ(site.requestCount(), 2u);
  // No back-off waits were recorded across the two calls.
  EXPECT_TRUE(t.clock->realWaits().empty());

  // A connection failure on Once still comes back as an error naming the refused connection.
  auto refused = t.client->Once(ctx, "GET", refusingAddress(), nullptr, nullptr, 5s);
  ASSERT_TRUE(refused.error.has_value());
  EXPECT_NE(refused.error->message().find("connection refused"), std::string::npos);
}

// A fake site playing the program's own server: while it lives, its port is the port the
// client must never reach.
struct OwnServer {
  OwnServer() {
    site.otherwise(test::answer(200, "{\"ok\":true}"));
    // From here on the client must refuse this port on this machine. The destructor sets it back
    // to 0 when the fixture goes away.
    setOwnListenPort(site.port());
  }
  ~OwnServer() { setOwnListenPort(0); }
  // host may be a bracketed IPv6 literal, which is put into the URL as given.
  std::string at(const std::string& host) const {
    return "http://" + host + ":" + std::to_string(site.port());
  }

  FakeSite site;
};

TEST(ClientOwnAddress, RequestsThatWouldReachTheProgramFailAtOnce) {
  OwnServer own;
  FakeSite outside;
  outside.otherwise([&](const SeenRequest& req, httplib::Response& res) {
    // /to/<host> redirects to that host at the own port; /via/<host> takes one more hop first.
    if (req.path.starts_with("/via/")) {
      res.set_redirect("/to/" + req.path.substr(5));
    } else {
      res.set_redirect(own.at(req.path.substr(4)) + "/api/quit");
    }
  });
  struct Case {
    const char* name;
    std::string address;
    size_t outsideRequests;  // answered by the outside site before the refusal
  };
  // Direct cases cover IPv4 loopback, a name, another 127 address, the unspecified address and two
  // IPv6 forms. The redirect cases check that a refusal also happens after one or two hops through
  // the outside site.
  const Case kCases[] = {
      {"the loopback address", own.at("127.0.0.1") + "/api/quit", 0},
      {"a name for loopback", own.at("localhost") + "/api/quit", 0},
      {"another address of the loopback net", own.at("127.0.0.2") + "/", 0},
      {"the unspecified address", own.at("0.0.0.0") + "/api/quit", 0},
      {"loopback as an IPv4-mapped IPv6 address", own.at("[::ffff:127.0.0.1]") + "/api/quit", 0},
      {"IPv6 loopback", own.at("[::1]") + "/api/quit", 0},
      {"redirect to the loopback address", outside.url() + "/to/127.0.0.1", 1},
      {"redirect to a name for loopback", outside.url() + "/to/localhost", 1},
      {"second redirect to the loopback address", outside.url() + "/via/127.0.0.1", 2},
  };
  for (const Case& c : kCases) {
    for (bool once : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (once ? ", once" : ", do"));
      const size_t outsideBefore = outside.requestCount();
      Instant t;
      Context ctx;
      auto r =
          once ? t.client->Once(ctx, "GET", c.address, nullptr, nullptr, 5s) : t.client->Get(ctx, c.address);
      EXPECT_FALSE(r.response.has_value());
      ASSERT_TRUE(r.error.has_value());
      EXPECT_TRUE(r.error->isOwnAddress()) << r.error->message();
      EXPECT_EQ(r.error->kind(), ErrorKind::kOwnAddress);
      // Reads as a refused connection, so callers that sort failures by their text see an
      // unreachable site.
      EXPECT_NE(r.error->message().find("connection refused"), std::string::npos) << r.error->message();
      // Only the redirects leading up to the refusal reach the outside site: zero for direct
      // cases, one or two for redirect cases.
      EXPECT_EQ(outside.requestCount() - outsideBefore, c.outsideRequests);
      // One attempt: one pacing slot and no back-off.
      EXPECT_EQ(t.clock->waits().size(), 1u);
      EXPECT_TRUE(t.clock->realWaits().empty());
    }
  }
  // Across every case and both call kinds, the own server never received a request.
  EXPECT_EQ(own.site.requestCount(), 0u);

  // Other ports on this machine are ordinary sites.
  FakeSite neighbour;
  neighbour.on("GET", "/p", test::answer(200, "<html>next door</html>"));
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    Instant t;
    Context ctx;
    auto r =
        t.client->Get(ctx, std::string("http://") + host + ":" + std::to_string(neighbour.port()) + "/p");
    ASSERT_TRUE(r.ok()) << r.error->message();
    EXPECT_EQ(r.response->body, "<html>next door</html>");
  }
  EXPECT_EQ(neighbour.requestCount(), 2u);
}

TEST(ClientOwnAddress, RefusedWithinSecondsWithARealBackOff) {
  // With a real clock and a back-off of 30 s, any retry would show in the time taken.
  OwnServer own;
  FakeSite outside;
  outside.on("GET", "/", [&](const SeenRequest&, httplib::Response& res) {
    res.set_redirect(own.at("localhost") + "/api/quit");
  });
  // No clock is given, so waits are real. The 30 s back-off base means any retry would blow the 5
  // s bound.
  auto client = NewClient(0ns, ClientOptions{nullptr, 30s});
  Context ctx;
  auto t0 = SteadyTime::now();
  auto r = client->Get(ctx, outside.url() + "/");
  EXPECT_LT(SteadyTime::now() - t0, 5s);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_TRUE(r.error->isOwnAddress()) << r.error->message();
  // The outside site is asked once and the redirect is refused without a retry.
  EXPECT_EQ(outside.requestCount(), 1u);
  EXPECT_EQ(own.site.requestCount(), 0u);
}

TEST(ClientOwnAddress, AProxyFromTheEnvironmentIsNoWayAround) {
  // Loopback literals go to the machine itself, never to a proxy that could fetch them from there.
  OwnServer own;
  FakeSite proxy;
  struct ProxyVariable {
    explicit ProxyVariable(const std::string& url) {
      // Any existing value is saved before being overwritten. The destructor puts it back, or
      // unsets the variable if there was none, so later tests see the environment as before.
      if (const char* v = std::getenv("http_proxy")) saved = v;
      setenv("http_proxy", url.c_str(), 1);
    }
    ~ProxyVariable() {
      if (saved) {
        setenv("http_proxy", saved->c_str(), 1);
      } else {
        unsetenv("http_proxy");
      }
    }
    std::optional<std::string> saved;
  } variable(proxy.url());
  for (const char* host : {"127.0.0.1", "127.0.0.2", "0.0.0.0", "localhost"}) {
    SCOPED_TRACE(host);
    Instant t;
    Context ctx;
    auto r = t.client->Get(ctx, own.at(host) + "/api/quit");
    ASSERT_TRUE(r.error.has_value());
    EXPECT_TRUE(r.error->isOwnAddress()) << r.error->message();
  }
  // Neither the proxy nor the own server saw any request for these loopback hosts.
  EXPECT_EQ(proxy.requestCount(), 0u);
  EXPECT_EQ(own.site.requestCount(), 0u);
}

}  // namespace
}  // namespace vnl
