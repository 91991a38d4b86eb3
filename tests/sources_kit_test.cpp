// The adapter kit's text tools: patterns on bytes or UTF-8 as they are written, leads, repeated
// matches, cutting a page into listings, and keeping the addresses a page gives on its own site.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sources/kit.h"
#include "support/growth.h"

namespace vnl {
namespace {

// Each case builds a Pattern from a regex and an optional lead. find1 returns group 1 of the first
// match, or empty when nothing matches. The cases fix the rules the adapters rely on: stray
// invalid bytes don't stop a match, \x{..} names a code point, classes and case folding follow
// Unicode while \d stays ASCII, matching is leftmost-first, and a lead only skips ahead without
// changing which match wins.
TEST(Pattern, FindsWhatTheProgramsPatternsMean) {
  struct Case {
    const char* name;
    const char* pattern;
    const char* lead;
    std::string text;
    std::string want;  // group 1 of the first match
  } cases[] = {
      {"an ASCII pattern crosses a stray invalid byte", R"(<b[^>]*>([^<]*)<)", "", "<b x\xff y>A\xfe B<",
       "A\xfe B"},
      {"\\x{a0} is the no-break space, not the byte A0", R"(a\x{a0}(b))", "",
       "a\xc2\xa0"
       "b",
       "b"},
      {"a literal non-ASCII letter",
       "Stra\xc3\x9f"
       "e (\\d+)",
       "",
       "Stra\xc3\x9f"
       "e 5",
       "5"},
      {"a Unicode class", R"((\pL+) 1)", "", "\xc3\xa9t\xc3\xa9 1", "\xc3\xa9t\xc3\xa9"},
      {"case folding is Unicode's: k matches the Kelvin sign", R"((?i)(k+))", "", "\xe2\x84\xaaK",
       "\xe2\x84\xaaK"},
      {"\\d stays ASCII", R"((\d+))", "",
       "\xd9\xa3"
       "42",
       "42"},
      {"leftmost-first, non-greedy", R"((?s)<h2>(.*?)</h2>)", "<h2>", "x<h2>A\n</h2><h2>B</h2>", "A\n"},
      {"the lead moves the start; the match is the same", R"re(id="([^"]+)")re", R"(id=")",
       R"(xid="1" id="2")", "1"},
      {"no lead in the text: no match", R"re(id="([^"]+)")re", R"(id=")", "nothing here", ""},
      {"\\b sees the text before the lead", R"(\bab(c))", "ab", "xabc abc", "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pattern p(c.pattern, c.lead);
    EXPECT_EQ(p.find1(c.text), c.want);
    // found is compared with !want.empty(), so every case that should match must capture a
    // non-empty group 1.
    EXPECT_EQ(p.found(c.text), !c.want.empty());
  }
}

// forEach walks the matches in order and hands each set of groups to the callback, and replaceAll
// swaps each whole match for the replacement text.
TEST(Pattern, EveryMatchAndReplacement) {
  Pattern p(R"(<span[^>]*>(\d*)</span>)", "<span");
  std::vector<std::string> found;
  p.forEach("a<span>1</span>b<span x>2</span><span></span>", [&](const Pattern::Groups& g) {
    found.emplace_back(g[1]);
    return true;
  });
  // The third span captures an empty group, which still counts as a match.
  EXPECT_EQ(found, (std::vector<std::string>{"1", "2", ""}));
  EXPECT_EQ(p.replaceAll("a<span>1</span>b<span>2</span>", "-"), "a-b-");

  // Empty matches advance; fn can stop the walk.
  Pattern empty("x*");
  int calls = 0;
  // "x*" matches empty at each of the 4 positions of "abc" (before each letter and at the end), so
  // the walk must step past an empty match instead of repeating it. The callback keeps returning
  // true up to 10, so a count of 4 shows the walk ended on its own.
  empty.forEach("abc", [&](const Pattern::Groups&) { return ++calls < 10; });
  EXPECT_EQ(calls, 4);
  calls = 0;
  // Returning false from the first callback ends the walk, so the second span is never reported.
  p.forEach("<span>1</span><span>2</span>", [&](const Pattern::Groups&) { return ++calls < 1; });
  EXPECT_EQ(calls, 1);

  // first returns an optional set of groups that tests false when nothing matches; the anchors
  // make the whole text one match.
  auto m = Pattern(R"(^(\d{5})\s+(.+)$)").first("10115 Berlin");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)[1], "10115");
  EXPECT_EQ((*m)[2], "Berlin");
  EXPECT_FALSE(Pattern(R"(^(\d{5})\s+(.+)$)").first("Berlin"));
}

// Many "<a " leads with no closing "</a>" is the page where retrying from every lead to the end of
// the text would cost the square of its size. expectLinear builds pages of growing size and runs
// the action on each, so cost that grows faster than the page fails here.
TEST(Pattern, RepeatedLeadsWithoutAnEndStayLinear) {
  Pattern p(R"re((?s)<a[^>]*class="x"[^>]*>(.*?)</a>)re", "<a");
  test::expectLinear([](size_t size) { return test::repeatedPage("", "<a ", "", size); },
                     [&](std::string_view page) { p.find1(page); });
  // Here every lead starts a real match, so replaceAll must keep both scanning and output
  // proportional to the page.
  test::expectLinear([](size_t size) { return test::repeatedPage("", R"(<a class="x">)", "", size); },
                     [&](std::string_view page) { p.replaceAll(page, ""); });
}

// cleanTracking drops query fields whose name starts with lower-case "utm_", even "utm_" alone,
// and keeps "utm" and "UTM_source". Remaining fields come back sorted by byte order, so
// "UTM_source" precedes "utm". "&amp;" separators are read as "&", the "?" goes when no field is
// left, and fragment and percent escapes stay as written.
TEST(CleanTracking, DropsUtmFieldsOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://a.be/?utm_source=x&id=7&utm_medium=y", "https://a.be/?id=7"},
      {"https://a.be/p?utm_source=x&amp;utm_medium=y", "https://a.be/p"},
      {"https://a.be/?b=2&a=1&utm_=3", "https://a.be/?a=1&b=2"},
      {"https://a.be/?utm=1&UTM_source=2", "https://a.be/?UTM_source=2&utm=1"},
      {"https://a.be/shop", "https://a.be/shop"},
      {"https://a.be/?q=caf%C3%A9+bar&utm_id=1#top", "https://a.be/?q=caf%C3%A9+bar#top"},
      {"http://a b/&amp;", "http://a b/&"},
  };
  // The last case is no valid address; only its "&amp;" is turned into "&".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cleanTracking(c.in), c.want);
  }
}

TEST(SiteAddress, KeepsOnlyAddressesOfTheDirectorysOwnSite) {
  const std::string be = "https://www.pagesdor.be";
  struct Case {
    const char* name;
    std::string base, address, want;
  } cases[] = {
      // Kept: absolute ones exactly as written, relative ones resolved.
      {"absolute, same host", be, be + "/fr/bakker-1", be + "/fr/bakker-1"},
      {"absolute, kept as written", be, be + "/a b/../c?x=1&amp;#top", be + "/a b/../c?x=1&amp;#top"},
      {"\"www.\" removed", be, "https://pagesdor.be/x", "https://pagesdor.be/x"},
      {"\"www.\" added", "https://1551.lt", "https://www.1551.lt/x", "https://www.1551.lt/x"},
      {"host in upper case", be, "https://WWW.PagesDor.BE/x", "https://WWW.PagesDor.BE/x"},
      {"scheme in upper case", be, "HTTPS://www.pagesdor.be/x", "HTTPS://www.pagesdor.be/x"},
      {"default port written out", be, be + ":443/x", be + ":443/x"},
      {"same port on a loopback site", "http://127.0.0.1:8080", "http://127.0.0.1:8080/x",
       "http://127.0.0.1:8080/x"},
      {"relative path", be, "/imones/firma-1/", be + "/imones/firma-1/"},
      {"relative without a slash", be, "firma-1", be + "/firma-1"},
      {"relative to a base with a path", "https://www.zl.lv/meklet/", "riga?page=2",
       "https://www.zl.lv/meklet/riga?page=2"},
      {"\"../\" stays on the site", "https://www.zl.lv/meklet/", "../../company/x",
       "https://www.zl.lv/company/x"},
      {"scheme-relative, same host", be, "//www.pagesdor.be/x", be + "/x"},
      {"query only", "https://www.1551.lt", "?page=2", "https://www.1551.lt/?page=2"},
      {"a backslash is a path, escaped", be, "\\other.invalid", be + "/%5Cother.invalid"},
      {"two backslashes are a path, escaped", be, "\\\\other.invalid/x", be + "/%5C%5Cother.invalid/x"},
      {"\"@\" in a relative path", be, "@other.invalid/x", be + "/@other.invalid/x"},
      {"base + \"//host\" is a path of the site", be, be + "//other.invalid/x", be + "//other.invalid/x"},

      // Dropped.
      {"empty", be, "", ""},
      {"scheme-relative, other host", be, "//other.invalid/x", ""},
      {"base + \".host\"", be, be + ".evil.example/login", ""},
      {"base + \"@host\"", be, be + "@other.invalid/x", ""},
      {"base + \"\\\\host\"", be, be + "\\\\other.invalid", ""},
      {"base + \"\\host\"", be, be + "\\other.invalid", ""},
      {"base + \"\\@host\"", be, be + "\\@other.invalid/", ""},
      {"backslashes after the scheme", be, "https:\\\\other.invalid/x", ""},
      {"one slash after the scheme", be, "https:/other.invalid/x", ""},
      {"base + \"http://host\"", be, be + "http://other.invalid/x", ""},
      {"other host", be, "http://other.invalid/x", ""},
      {"other host, same site name in the path", be, "https://other.invalid/www.pagesdor.be", ""},
      {"site name as a subdomain of another", be, "https://www.pagesdor.be.other.invalid/x", ""},
      {"subdomain of the site", be, "https://shop.pagesdor.be/x", ""},
      {"\"www.\" twice", be, "https://www.www.pagesdor.be/x", ""},
      {"javascript", be, "javascript:alert(1)", ""},
      {"base + \"javascript:\"", be, be + "javascript:alert(1)", ""},
      {"mailto", be, "mailto:", ""},
      {"mailto with an address", be, "mailto:info@pagesdor.be", ""},
      {"data", be, "data:text/html,<b>x</b>", ""},
      {"ftp on the same host", be, "ftp://www.pagesdor.be/x", ""},
      {"user info", be, "https://user@www.pagesdor.be/x", ""},
      {"user and password", be, "https://u:p@www.pagesdor.be/x", ""},
      {"the site as user info of another host", be, "https://www.pagesdor.be@other.invalid/x", ""},
      {"other port", be, be + ":8443/x", ""},
      {"plain http on an https site", be, "http://www.pagesdor.be/x", ""},
      {"other port on a loopback site", "http://127.0.0.1:8080", "http://127.0.0.1:8081/x", ""},
      {"scheme-relative, other port", "http://127.0.0.1:8080", "//127.0.0.1:8081/x", ""},
      {"port too large", be, be + ":99999999999999999999999/x", ""},
      {"no host", be, "https:///x", ""},
      {"does not parse: a bad escape", be, be + "/%zz", ""},
      {"does not parse: a control character", be, be + "/a\tb", ""},
      {"does not parse: leading space before a scheme", be, " https://www.pagesdor.be/x", ""},
      {"a base that is no web site", "file:///tmp", "/x", ""},
  };
  // Every dropped case expects the empty string, the same result the empty address gives.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(siteAddress(c.base, c.address), c.want);
  }
}

// listingBlocks yields the text after each start marker, up to the end marker or, without one, up
// to the next start; text before the first start is lost. An end marker found right where the
// block begins does not end it, so "<li></li>a<li>b" gives "</li>a".
TEST(ListingBlocks, CutsAtEachStartAndAtTheBlocksOwnEnd) {
  struct Case {
    const char* name;
    std::string page;
    std::vector<std::string> want;
  } cases[] = {
      {"text before the first start is dropped", "head<li>a</li>x<li>b</li>foot", {"a", "b"}},
      {"an end right at the start cuts nothing", "<li></li>a<li>b", {"</li>a", "b"}},
      {"no start: no listings", "nothing", {}},
      {"no end: up to the next start", "<li>a<li>b", {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (auto b : listingBlocks(c.page, "<li>", "</li>")) got.emplace_back(b);
    EXPECT_EQ(got, c.want);
  }
}

// blocksAfterMatches cuts after each whole separator match and runs to the next match or the page
// end, so the character the pattern takes after "item" is not in the block, as in ">a" and
// "x\">b". The lead only finds candidates; the trailing class [ "] rejects names such as
// "item__body".
TEST(ListingBlocks, CutAtEveryMatchOfASeparatorPattern) {
  const Pattern separator(R"(<div class="item[ "])", R"(<div class="item)");
  struct Case {
    const char* name;
    std::string page;
    std::vector<std::string> want;
  } cases[] = {
      {"text before the first match is dropped",
       R"(head<div class="item">a<div class="item x">b)",
       {">a", "x\">b"}},
      {"a longer class name is no separator",
       R"(<div class="item">a<div class="item__body">b)",
       {R"(>a<div class="item__body">b)"}},
      {"adjacent separators give an empty block", R"(<div class="item"<div class="item">b)", {"", ">b"}},
      {"no match: no listings", R"(<div class="items">)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (auto b : blocksAfterMatches(c.page, separator)) got.emplace_back(b);
    EXPECT_EQ(got, c.want);
  }
  // Each repeated unit holds two leads, only one of which matches, so rejected candidates must not
  // make the cost grow faster than the page.
  test::expectLinear(
      [](size_t size) {
        return test::repeatedPage("", R"(<div class="item__x"><div class="item )", "", size);
      },
      [&](std::string_view page) { blocksAfterMatches(page, separator); });
}

// upperFirst changes only the first UTF-8 character and may change its byte length, as where two
// bytes become three. When the first bytes are no complete valid character, the string comes back
// unchanged.
TEST(TextPieces, UpperFirstMapsOneWholeCharacter) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"ASCII", "plombiers", "Plombiers"},
      {"a two-byte letter", "\xc3\xa9lectriciens", "\xc3\x89lectriciens"},
      {"Greek", "\xce\xb9\xce\xb1\xcf\x84\xcf\x81\xce\xbf\xce\xaf",
       "\xce\x99\xce\xb1\xcf\x84\xcf\x81\xce\xbf\xce\xaf"},
      {"the upper case is longer than the letter: \u0250 -> \u2c6f", "\xc9\x90x", "\xe2\xb1\xafx"},
      {"only the first character", "\xc3\xa9t\xc3\xa9", "\xc3\x89t\xc3\xa9"},
      {"already upper case", "\xc3\x89t\xc3\xa9", "\xc3\x89t\xc3\xa9"},
      {"no case", "42 ans", "42 ans"},
      {"empty", "", ""},
      {"a broken first character stays", "\xc3(x", "\xc3(x"},
      {"a lone continuation byte stays", "\xa9t\xc3\xa9", "\xa9t\xc3\xa9"},
      {"a cut-off character stays", "\xe2\xb1", "\xe2\xb1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(upperFirst(c.in), c.want);
  }
}

TEST(TextPieces, DigitsAndTrailingCommas) {
  // asciiDigits keeps only the bytes 0 to 9 in order and drops everything else, multi-byte
  // characters included.
  EXPECT_EQ(asciiDigits("+33 (0)1.23\xc2\xa0"
                        "45 \xd9\xa3x"),
            "330123"
            "45");
  EXPECT_EQ(asciiDigits("none"), "");
  // trimTrailingCommasAndSpaces strips the trailing run of commas and spaces; commas inside stay,
  // and a string of only commas and spaces becomes empty.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Rue de Rivoli 1, ", "Rue de Rivoli 1"},
      {"Rue, 1 ,, ,", "Rue, 1"},
      {", ,", ""},
      {"Quai 2", "Quai 2"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trimTrailingCommasAndSpaces(c.in), c.want);
  }
}

// decimalCommaOrZero accepts digits with at most one comma or point as the decimal mark, and the
// whole text must be used. A thousands mark, a trailing space, a lone comma, empty text, "inf",
// "nan" and a value beyond double's range (400 nines) all give 0.
TEST(TextPieces, DecimalWithPointOrComma) {
  struct Case {
    std::string in;
    double want;
  } cases[] = {
      {"4,5", 4.5}, {"4.5", 4.5}, {"5", 5},   {"1.234,5", 0}, {",", 0},
      {"", 0},      {"4,5 ", 0},  {"inf", 0}, {"nan", 0},     {std::string(400, '9'), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(decimalCommaOrZero(c.in), c.want);
  }
}

}  // namespace
}  // namespace vnl
