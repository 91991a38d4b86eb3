/*
 * Table-driven checks of the text and address helpers: stripTags turning markup into one line of
 * plain text, find1 taking the first capture group, the path and query escapers and their inverse,
 * form encoding and query parsing into Values, parseURL with its parts and str(), and resolveURL
 * against a base. Each table loops under SCOPED_TRACE so a failure names its case. The cases fix
 * behaviour on empty input, malformed escapes and bytes that must be escaped again when an address
 * is written out.
 */
#include <gtest/gtest.h>

#include "fetch/text.h"
#include "fetch/url.h"

namespace vnl {
namespace {

// Entities are decoded only after tags are removed, and only once: "&lt;b&gt;" ends as visible
// "<b>" instead of being stripped, and "&amp;amp;" stays "&amp;". A removed tag leaves a space,
// and whitespace runs collapse and are trimmed, so "Foo<br>Bar" gives "Foo Bar".
TEST(StripTags, RemovesTagsThenCleans) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"tags, entity and line break", "<b>Foo</b> &amp;\n<i>Bar</i>", "Foo & Bar"},
      {"tag becomes a space", "Foo<br>Bar", "Foo Bar"},
      {"tag across lines", "A<a\nhref=\"x\"\n>B", "A B"},
      {"escaped tag stays visible", "&lt;b&gt;x&lt;/b&gt;", "<b>x</b>"},
      {"entity escaped twice is decoded once", "&amp;amp;", "&amp;"},
      {"lone < without >", "a < b", "a < b"},
      {"< after the last >", "<p>x</p> 3 < 4", "x 3 < 4"},
      {"no-break space and runs of space", "\xC2\xA0 Caf&eacute;\t\t <span>Bar</span>\n", "Caf\xC3\xA9 Bar"},
      {"only tags", "<div><span></span></div>", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stripTags(c.in), c.want);
  }
}

// find1 returns the first group of the leftmost match, and an empty string when nothing matches,
// when the pattern has no group, or when the group took no part, so these look the same as an
// empty capture.
TEST(Find1, FirstGroupOfFirstMatch) {
  // Compiled once per process; Case holds references to these because RE2 objects cannot be
  // copied.
  static const RE2 kPhone("data-phone=\"([^\"]*)\"");
  static const RE2 kNoGroup("data-phone");
  static const RE2 kOptional("x(y)?z");
  // (?s) lets "." cross the newline in "A\nB", and the lazy ".*?" stops at the first "</h2>"
  // instead of the last one in the page.
  static const RE2 kAcrossLines("(?s)<h2>(.*?)</h2>");
  // RE2 works on UTF-8, so "\x{a0}" matches the two-byte no-break space in the text.
  static const RE2 kNbsp("(\\d+)\\x{a0}Treffer");
  const std::string page = "<li data-phone=\"0221 1\"><h2>A\nB</h2><li data-phone=\"0221 2\"><h2>C</h2>";
  struct Case {
    const char* name;
    const RE2& re;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"first of two matches", kPhone, page, "0221 1"},
      {"no match", kPhone, "<li>", ""},
      {"pattern without a group", kNoGroup, page, ""},
      {"group that took no part", kOptional, "xz", ""},
      {"non-greedy across lines", kAcrossLines, page, "A\nB"},
      {"no-break space in the pattern", kNbsp, "1.234 Orte, 56\xC2\xA0Treffer", "56"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find1(c.re, c.text), c.want);
  }
}

// pathEscape keeps unreserved characters and "$&+:=@", but percent-encodes space, "/", "?", "#",
// "%", ",;!*'()" and every byte of a multi-byte character, with upper-case hex; queryEscape turns
// space into "+" and also escapes "&", "=", "+" and "/".
TEST(Url, Escaping) {
  EXPECT_EQ(pathEscape("zahnarzt"), "zahnarzt");
  EXPECT_EQ(pathEscape("k\xC3\xB6ln"), "k%C3%B6ln");
  EXPECT_EQ(pathEscape("a b/c?d#e%f"), "a%20b%2Fc%3Fd%23e%25f");
  EXPECT_EQ(pathEscape("-_.~$&+:=@"), "-_.~$&+:=@");
  EXPECT_EQ(pathEscape(",;!*'()"), "%2C%3B%21%2A%27%28%29");
  EXPECT_EQ(pathEscape("\xCE\xB1\xCE\xB8"), "%CE%B1%CE%B8");

  EXPECT_EQ(queryEscape("Bad Homburg"), "Bad+Homburg");
  EXPECT_EQ(queryEscape("a&b=c+d/e"), "a%26b%3Dc%2Bd%2Fe");
  EXPECT_EQ(queryEscape("-_.~"), "-_.~");
  EXPECT_EQ(queryEscape("\xC3\xA9"), "%C3%A9");

  // queryUnescape reads "+" as a space and accepts lower-case hex, and fails on a "%" not followed
  // by two hex digits.
  EXPECT_EQ(*queryUnescape("info%40firma.de"), "info@firma.de");
  EXPECT_EQ(*queryUnescape("a+b%2Bc%c3%a9"), "a b+c\xC3\xA9");
  EXPECT_FALSE(queryUnescape("50%").ok());
  EXPECT_FALSE(queryUnescape("%zz").ok());
}

TEST(Url, FormsAndQueries) {
  // Names in byte order: upper-case names first; values of one name in their order.
  Values form{
      {"umkreis", {"-1"}}, {"WAS", {"Zahnarzt"}}, {"WO", {"Bad Homburg"}}, {"position", {"11", "22"}}};
  EXPECT_EQ(encodeForm(form), "WAS=Zahnarzt&WO=Bad+Homburg&position=11&position=22&umkreis=-1");
  // An empty form gives an empty string, and an empty value still writes its "=".
  EXPECT_EQ(encodeForm({}), "");
  EXPECT_EQ(encodeForm({{"q", {""}}}), "q=");
  // Unlike encodeForm, the pairs keep the order they are given in.
  EXPECT_EQ(encodeFieldsInOrder({{"q",
                                  "b\xC3\xA4"
                                  "cker"},
                                 {"w", "Luxembourg Ville"}}),
            "q=b%C3%A4cker&w=Luxembourg+Ville");

  // Only "&" separates pairs; empty pieces and pairs with a bad escape ("bad=%zz") or a ";" are
  // dropped, and a name without "=" gets an empty value.
  Values q = parseQuery("b=2&a=1&a=x+y&c&bad=%zz&semi=1;2&&d=%41");
  EXPECT_EQ(q, (Values{{"a", {"1", "x y"}}, {"b", {"2"}}, {"c", {""}}, {"d", {"A"}}}));
}

TEST(Url, Parse) {
  // Only the scheme is lower-cased; the host keeps its case and its port, and hostname() and
  // port() split them apart.
  auto u = parseURL("HTTPS://user@Example.com:8080/a/b%20c?x=1&y=%C3%A9#top");
  ASSERT_TRUE(u.ok()) << u.error().message();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->userinfo, "user");
  EXPECT_EQ(u->host, "Example.com:8080");
  EXPECT_EQ(u->hostname(), "Example.com");
  EXPECT_EQ(u->port(), "8080");
  EXPECT_EQ(u->path, "/a/b%20c");
  EXPECT_EQ(u->rawQuery, "x=1&y=%C3%A9");
  EXPECT_EQ(u->fragment, "top");
  EXPECT_EQ(u->query().at("y"), std::vector<std::string>{"\xC3\xA9"});
  EXPECT_EQ(u->str(), "https://user@Example.com:8080/a/b%20c?x=1&y=%C3%A9#top");

  // hostname() drops the brackets of an IPv6 literal, and the port after the closing bracket is
  // still found.
  auto v6 = parseURL("http://[::1]:47821/api");
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6->hostname(), "::1");
  EXPECT_EQ(v6->port(), "47821");

  // Bytes that may not go out as they are get escaped when the address is written again.
  auto spaced = parseURL("http://h/a b/\xC3\xB6?q=a b");
  ASSERT_TRUE(spaced.ok());
  EXPECT_EQ(spaced->str(), "http://h/a%20b/%C3%B6?q=a%20b");

  // An address without "//" after the scheme parses with an empty host.
  auto mail = parseURL("mailto:info@firma.de");
  ASSERT_TRUE(mail.ok());
  EXPECT_EQ(mail->scheme, "mailto");
  EXPECT_EQ(mail->host, "");

  // A non-numeric port, a space in the host, an empty scheme, a scheme starting with a digit, a
  // bad escape, a control byte and an unclosed bracket each fail.
  for (const char* bad : {"http://host:port/", "http://ho st/", ":foo", "1a:b", "http://h/%zz", "http://h/\n",
                          "http://[::1/"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseURL(bad).ok());
  }
}

TEST(Url, ResolveReference) {
  // The examples of RFC 3986, section 5.4, plus site-relative links as pages write them.
  const std::string base = "http://a/b/c/d;p?q";
  struct Case {
    const char* ref;
    const char* want;
  };
  const Case cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"g/../h", "http://a/b/c/h"},
      {"https://other.example/kontakt", "https://other.example/kontakt"},
      {"impressum.html", "http://a/b/c/impressum.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    auto got = resolveURL(base, c.ref);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
  // A base with an empty path gets a "/" before the merged reference.
  EXPECT_EQ(*resolveURL("http://firma.de", "kontakt"), "http://firma.de/kontakt");
  // An absolute reference is still parsed, so a bad host fails instead of being returned as
  // written.
  EXPECT_FALSE(resolveURL("http://firma.de", "http://ho st/").ok());

  // A path that starts with "//" on an address without a host is never written as a host.
  for (const auto& [b, ref] :
       {std::pair{"http:/a/b", "..//evil.example/x"}, {"x:/y", "http:/..//evil.example/x"}}) {
    SCOPED_TRACE(ref);
    auto hostless = resolveURL(b, ref);
    ASSERT_TRUE(hostless.ok()) << hostless.error().message();
    // After dot removal the path begins with "//", so "/." is put in front; parsing the result
    // again then keeps the host empty.
    EXPECT_EQ(*hostless, "http:/.//evil.example/x");
    auto again = parseURL(*hostless);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->host, "");
    EXPECT_EQ(again->str(), *hostless);
  }
}

}  // namespace
}  // namespace vnl
