#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "fetch/own_address.h"
#include "jobs/email_finder.h"
#include "support/fake_site.h"

namespace vnl {
namespace {

using Emails = std::vector<std::string>;

// Addresses written with at/dot words or bracketed symbols are rebuilt, and the result is
// lower-cased and deduplicated, with mailto targets listed before addresses found in the text.
TEST(EmailsIn, FindsAddressesAsWrittenOnPages) {
  struct Case {
    const char* name;
    std::string html;
    Emails want;
  };
  const Case kCases[] = {
      {"at and dot in square, round and curly brackets",
       "<p>info [at] firma-muster [dot] de</p><p>buero(at)firma-muster(dot)at</p>"
       "<p>office {AT} firma-muster {Dot} ch</p>",
       {"info@firma-muster.de", "buero@firma-muster.at", "office@firma-muster.ch"}},
      {"at and dot as words, punkt, bracketed @",
       "<p>kontakt at firma-muster dot de</p><p>post[at]firma-muster[punkt]de</p>"
       "<p>hallo[@]firma-muster(punkt)de</p><p>team (@) firma-muster.de</p>",
       {"kontakt@firma-muster.de", "post@firma-muster.de", "hallo@firma-muster.de", "team@firma-muster.de"}},
      {"the word at in prose leaves a written address intact",
       "<p>Write to us at info@firma-muster.de at any time.</p>",
       {"info@firma-muster.de"}},
      {"mailto targets come first, then the text, each once and lower case",
       "<p>Shop: Shop@Firma-Muster.de</p><a href=\"mailto:INFO@firma-muster.de?subject=Hi\">Mail</a>"
       "<p>info@firma-muster.de</p>",
       {"info@firma-muster.de", "shop@firma-muster.de"}},
      {"mailto written as character references",
       "<a href=\"&#109;&#97;&#105;&#108;&#116;&#111;&#58;&#105;&#110;&#102;&#111;&#64;firma-muster.de\">"
       "Write</a>",
       {"info@firma-muster.de"}},
      {"mailto percent escapes decoded, plus kept, spaces and dots trimmed",
       "<a href=\"mailto:Info%2Bweb@firma-muster.de\">a</a><a href=\"mailto:shop+de@firma-muster.de\">b</a>"
       "<a href=\"mailto:%20anna@firma-muster.de\">c</a><a href=\"mailto:.max@firma-muster.de\">d</a>"
       "<a href=\"mailto:bad%zzname@firma-muster.de\">e</a><p>shop+de@firma-muster.de</p>",
       {"info+web@firma-muster.de", "shop+de@firma-muster.de", "anna@firma-muster.de",
        "max@firma-muster.de"}},
      {"file names, trackers and escaped markup in scripts are not addresses",
       "<script>var a = 'logo@2x.png', b = 'jquery@3.7.1.min.js', c = 'theme@2.1.css';"
       "var d = \"\\u003einfo@firma-muster.de\"; Sentry.init('https://k@o1.ingest.sentry.io');</script>"
       "<p>Contact: office@firma-muster.de</p>",
       {"office@firma-muster.de"}},
      {"no address", "<p>Call us: 030 123456</p>", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(emailsIn(c.html), c.want);
  }
}

TEST(GoodEmail, RejectsFilesPlaceholdersAndOverlongAddresses) {
  // Sizes the local parts so the whole address is 79 and 80 bytes long; 80 is the first length
  // rejected.
  const std::string local79(79 - std::string("@firma.de").size(), 'a');
  const std::string local80(80 - std::string("@firma.de").size(), 'a');
  struct Case {
    std::string address;
    bool want;
  };
  // Rejected: image, script and style names by extension in any case, placeholder domains, sentry
  // tracker hosts, a local part starting with a leftover "u003e" escape, and no-reply mailboxes
  // with or without the hyphen.
  const Case kCases[] = {
      {"info@firma.de", true},
      {"INFO@Firma.DE", true},
      {local79 + "@firma.de", true},
      {local80 + "@firma.de", false},
      {"logo@2x.png", false},
      {"Hero@2X.webp", false},
      {"icon@2x-dark.svg.map", false},
      {"jquery@3.7.1.min.js", false},
      {"theme@2.1.CSS", false},
      {"photo@home.jpeg", false},
      {"you@example.com", false},
      {"name@yourdomain.com", false},
      {"email@domain.com", false},
      {"info@mysite.com", false},
      {"abc@o1.ingest.sentry.io", false},
      {"x@sentry-next.wixpress.com", false},
      {"u003einfo@firma.de", false},
      {"noreply@firma.de", false},
      {"No-Reply@firma.de", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(goodEmail(c.address), c.want);
  }
}

TEST(BestEmail, PrefersTheSitesOwnHost) {
  struct Case {
    const char* name;
    Emails addresses;
    std::string site;
    std::string want;
  };
  const Case kCases[] = {
      {"empty list", {}, "https://firma.de", ""},
      {"provider address first, own host later",
       {"firma.de@gmail.com", "info@firma.de"},
       "https://firma.de/kontakt",
       "info@firma.de"},
      {"www host matches the host without www",
       {"firma@web.de", "info@firma.de"},
       "http://www.firma.de",
       "info@firma.de"},
      {"host compared without case and port",
       {"firma@web.de", "info@firma.de"},
       "HTTP://WWW.Firma.DE:8080/",
       "info@firma.de"},
      {"site without scheme", {"firma@web.de", "info@firma.de"}, "www.firma.de", "info@firma.de"},
      {"a parent domain is not the host",
       {"firma@web.de", "info@firma.de"},
       "https://shop.firma.de",
       "firma@web.de"},
      {"the host must follow the @",
       {"info@myfirma.de", "info@firma.de"},
       "https://firma.de",
       "info@firma.de"},
      {"no own address", {"firma@web.de", "firma@gmail.com"}, "https://firma.de", "firma@web.de"},
      {"empty site", {"firma@web.de", "info@firma.de"}, "", "firma@web.de"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bestEmail(c.addresses, c.site), c.want);
  }
}

// A page with this HTML and status.
struct Page {
  std::string path;
  int status;
  std::string html;
  // Extra response headers, such as Location for a redirect.
  httplib::Headers headers = {};
};

// What the site saw: each request's path, with its query when it had one.
std::vector<std::string> requested(const test::FakeSite& site) {
  std::vector<std::string> out;
  // Keeping the query shows whether "&amp;" in a link was decoded before the request went out.
  for (const auto& r : site.requests()) out.push_back(r.query.empty() ? r.path : r.path + "?" + r.query);
  return out;
}

// A one-millisecond pause between requests keeps the crawl tests fast.
std::unique_ptr<Client> quickClient() { return NewClient(std::chrono::milliseconds(1)); }

// The start page is fetched first; without an address there, links whose text reads as a contact
// page are followed in page order, at most three, stopping at the first address. An error status
// on the start page ends the search; a contact page with an error status still counts toward the
// three but its address is ignored. javascript:, tel: and mailto: links do not count, and repeated
// links are not merged.
TEST(FindEmailOnWebsite, SearchesTheStartPageThenUpToThreeContactPages) {
  struct Case {
    const char* name;
    std::vector<Page> pages;
    std::string want;
    std::vector<std::string> wantRequests;
    bool withoutScheme = false;
  };
  const Case kCases[] = {
      {"address on the start page",
       {{"/", 200, "<p>info@firma-muster.de</p><a href=\"/kontakt\">Kontakt</a>"}},
       "info@firma-muster.de",
       {"/"}},
      {"site given without http",
       {{"/", 200, "<p>info@firma-muster.de</p>"}},
       "info@firma-muster.de",
       {"/"},
       true},
      {"obfuscated address on the second contact page",
       {{"/", 200,
         "<a href=\"/about\">About us</a><a href=\"/impressum\">Legal notice</a>"
         "<a href=\"/help\">Contact us</a>"},
        {"/impressum", 200, "<p>Registered office: Berlin</p>"},
        {"/help", 200, "<p>office (at) firma-muster (dot) de</p>"}},
       "office@firma-muster.de",
       {"/", "/impressum", "/help"}},
      {"three contact pages at most, in page order, non-http links not counted",
       {{"/", 200,
         "<a href=\"/about\">About us</a>"
         "<a href=\"javascript:openContact()\">Contact</a>"
         "<a href=\"tel:+4930123456\">Kontakt</a>"
         "<a href=\"mailto:\">Contact</a>"
         "<a href=\"/impressum\">Legal notice</a>"
         "<a class=\"nav\" href=\"kontakt.html\"><span>Get in touch</span></a>"
         "<a href=\"/team\">CONTACT</a>"
         "<a href=\"/contatti\">Contatti</a>"},
        {"/impressum", 404, "<p>info@firma-muster.de</p>"},
        {"/kontakt.html", 200, "<p>No address here</p>"},
        {"/team", 200, "<p>Our team</p>"},
        {"/contatti", 200, "<p>info@firma-muster.de</p>"}},
       "",
       {"/", "/impressum", "/kontakt.html", "/team"}},
      {"a start page with an error status gives nothing",
       {{"/", 404, "<p>info@firma-muster.de</p><a href=\"/kontakt\">Kontakt</a>"},
        {"/kontakt", 200, "<p>info@firma-muster.de</p>"}},
       "",
       {"/"}},
      {"every qualifying link counts, a repeated one too",
       {{"/", 200,
         "<a href=\"/kontakt\">Kontakt</a><a href=\"/kontakt\">Kontakt</a><a href=\"/kontakt\">Mail</a>"
         "<a href=\"/impressum\">Impressum</a>"},
        {"/kontakt", 200, "<form>Your message</form>"},
        {"/impressum", 200, "<p>E-Mail: info@firma-muster.de</p>"}},
       "",
       {"/", "/kontakt", "/kontakt", "/kontakt"}},
      {"link address with character references",
       {{"/", 200, "<a href=\"/kontakt?lang=de&amp;from=home\">Write to us</a>"},
        {"/kontakt", 200, "<p>info@firma-muster.de</p>"}},
       "info@firma-muster.de",
       {"/", "/kontakt?lang=de&from=home"}},
      {"relative links resolved against the page after a redirect",
       {{"/", 302, "", {{"Location", "/de/"}}},
        {"/de/", 200, "<a href=\"kontakt.html\">Kontakt</a>"},
        {"/de/kontakt.html", 200, "<p>info@firma-muster.de</p>"}},
       "info@firma-muster.de",
       {"/", "/de/", "/de/kontakt.html"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::FakeSite site;
    for (const Page& p : c.pages) site.on("GET", p.path, test::answer(p.status, p.html, p.headers));
    auto client = quickClient();
    Context ctx;
    // withoutScheme passes only host and port, which must still reach the fake site.
    EXPECT_EQ(findEmailOnWebsite(ctx, *client, c.withoutScheme ? site.host() : site.url()), c.want);
    EXPECT_EQ(requested(site), c.wantRequests);
  }
}

// An empty or unparsable site gives "" at once, and a context cancelled before the call sends no
// request, as requestCount shows.
TEST(FindEmailOnWebsite, GivesNothingWithoutAUsableSiteOrAfterAStop) {
  test::FakeSite site;
  site.on("GET", "/", test::answer(200, "<p>info@firma-muster.de</p>"));
  auto client = quickClient();
  Context ctx;
  EXPECT_EQ(findEmailOnWebsite(ctx, *client, ""), "");
  EXPECT_EQ(findEmailOnWebsite(ctx, *client, "http://bad host/"), "");
  Context stopped;
  stopped.cancel();
  EXPECT_EQ(findEmailOnWebsite(stopped, *client, site.url()), "");
  EXPECT_EQ(site.requestCount(), 0u);
}

TEST(FindEmailOnWebsite, NeverFetchesFromTheProgramsOwnAddress) {
  // A fake site playing the program's own server, whose API must not be reached through
  // an address that a listing's web site gives.
  test::FakeSite own;
  own.otherwise(test::answer(200, "<p>info@firma-muster.de</p>"));
  // Registers the fake server's port as the program's own; the destructor resets it to 0 even when
  // an assertion ends the test early, so later tests are not affected.
  struct OwnPort {
    explicit OwnPort(int port) { setOwnListenPort(port); }
    ~OwnPort() { setOwnListenPort(0); }
  } ownPort(own.port());
  const std::string home = "http://localhost:" + std::to_string(own.port());
  struct Case {
    const char* name;
    std::vector<Page> pages;
  };
  const Case kCases[] = {
      {"start page redirects there", {{"/", 302, "", {{"Location", own.url() + "/api/quit"}}}}},
      {"a contact link points there", {{"/", 200, "<a href=\"" + home + "/api/quit\">Kontakt</a>"}}},
      {"a contact page redirects there",
       {{"/", 200, "<a href=\"/kontakt\">Kontakt</a>"},
        {"/kontakt", 301, "", {{"Location", home + "/api/quit"}}}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::FakeSite site;
    for (const Page& p : c.pages) site.on("GET", p.path, test::answer(p.status, p.html, p.headers));
    // A 30-second back-off base: if a refused request were retried, the elapsed-time check below
    // would fail.
    auto client = NewClient(std::chrono::milliseconds(1), ClientOptions{nullptr, std::chrono::seconds(30)});
    Context ctx;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(findEmailOnWebsite(ctx, *client, site.url()), "");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));  // no back-off
    // Each page served is requested once, and nothing is sent to the address it points at.
    EXPECT_EQ(site.requestCount(), c.pages.size());
  }
  // Across every case the program's own server received no request.
  EXPECT_EQ(own.requestCount(), 0u);
}

}  // namespace
}  // namespace vnl
