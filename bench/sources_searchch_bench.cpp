// Reading a full reply of the Swiss directory's programming interface: 200 entries (the page size),
// most with the structured fields and extras a key brings, some as free text only, decoded and
// turned into listings per iteration.
#include <benchmark/benchmark.h>

#include <string>

#include "sources/searchch.h"
#include "support/throughput.h"

namespace {

// Namespace of the tel-prefixed elements. It is declared in the feed and also passed to the reader
// and the source, so all three must match.
const std::string kNs = "http://tel.search.ch/api/spec/result/1.0/";

std::string reply() {
  // Atom feed header with paging values; it declares 200 items per page.
  std::string xml = R"(<?xml version="1.0" encoding="utf-8" ?>)"
                    R"(<feed xml:lang="de" xmlns="http://www.w3.org/2005/Atom")"
                    R"( xmlns:openSearch="urn:example:paging" xmlns:tel=")" +
                    kNs +
                    R"(">
  <id>https://tel.search.ch/api/?was=zahnarzt&amp;wo=z%C3%BCrich</id>
  <title type="text">tel.search.ch API Search Results</title>
  <generator version="1.0" uri="https://tel.search.ch">tel.search.ch</generator>
  <updated>2024-05-02T08:00:00Z</updated>
  <openSearch:totalResults>1234</openSearch:totalResults>
  <openSearch:startIndex>1</openSearch:startIndex>
  <openSearch:itemsPerPage>200</openSearch:itemsPerPage>
)";
  // Builds 200 entries with ids 100001 to 100200. Every tenth entry (n = 10, 20, ..., 200) has
  // only free-text content and no structured fields, so 20 entries take that path.
  for (int n = 1; n <= 200; ++n) {
    const std::string id = std::to_string(100000 + n);
    const bool freeText = n % 10 == 0;
    xml += "  <entry>\n    <id>urn:uuid:" + id +
           "-4e2a-9b1c-7f3d</id>\n    <updated>2024-04-30T12:00:00Z</updated>\n";
    xml += "    <published>2024-04-30T12:00:00Z</published>\n";
    // The title uses a numeric character reference while the content uses raw UTF-8, and both
    // carry an escaped ampersand.
    xml += "    <title type=\"text\">Zahnarztpraxis M&#252;ller &amp; Partner " + id + "</title>\n";
    // The content is multi-line free text: name, trade, street, postcode and town, and a phone
    // line.
    xml += "    <content type=\"text\">Zahnarztpraxis M\xc3\xbcller &amp; Partner " + id +
           "\nZahnarzt\nBahnhofstrasse 12\n8001 Z\xc3\xbcrich ZH\n*044 123 45 67</content>\n";
    xml += "    <author><name>tel.search.ch</name></author>\n";
    // Each entry has three links that differ in rel, type and title.
    xml += "    <link href=\"https://tel.search.ch/zuerich/bahnhofstrasse-12/mueller-" + id +
           "\" title=\"Details\" rel=\"alternate\" type=\"text/html\" />\n";
    xml += "    <link href=\"https://tel.search.ch/vcard/Mueller-" + id +
           ".vcf\" type=\"text/x-vcard\" title=\"VCard Download\" rel=\"alternate\" />\n";
    xml +=
        "    <link href=\"https://tel.search.ch/edit/?id=" + id + "\" rel=\"edit\" type=\"text/html\" />\n";
    if (!freeText) {
      xml += "    <tel:pos>" + std::to_string(n) + "</tel:pos>\n    <tel:id>" + id +
             "</tel:id>\n    <tel:type>Organisation</tel:type>\n";
      xml +=
          "    <tel:name>M\xc3\xbcller &amp; Partner</tel:name>\n    "
          "<tel:occupation>Zahn\xc3\xa4rzte</tel:occupation>\n";
      xml += "    <tel:category>Zahnarzt</tel:category>\n    <tel:category>Dentalhygiene</tel:category>\n";
      xml += "    <tel:street>Bahnhofstrasse</tel:street>\n    <tel:streetno>12</tel:streetno>\n";
      xml +=
          "    <tel:zip>8001</tel:zip>\n    <tel:city>Z\xc3\xbcrich</tel:city>\n    "
          "<tel:canton>ZH</tel:canton>\n";
      xml += "    <tel:country>ch</tel:country>\n    <tel:phone>+41441234567</tel:phone>\n";
      // nopromo holds an asterisk on every seventh structured entry and is empty otherwise. For
      // example, n = 14 gets one, but n = 70 is a free-text entry and has no nopromo at all.
      xml += "    <tel:nopromo>" + std::string(n % 7 == 0 ? "*" : "") + "</tel:nopromo>\n";
      // Four typed extras follow, one of them of a type other than fax, email and website.
      xml += "    <tel:extra type=\"fax\">+41441234568</tel:extra>\n";
      xml += "    <tel:extra type=\"email\">praxis" + id + "@mueller-zahn.ch</tel:extra>\n";
      xml += "    <tel:extra type=\"website\">https://www.mueller-zahn.ch</tel:extra>\n";
      xml += "    <tel:extra type=\"Oeffnungszeiten\">Mo-Fr 08:00-12:00, 13:30-18:00</tel:extra>\n";
    }
    xml += "  </entry>\n";
  }
  return xml + "</feed>\n";
}

void BM_ReadReply(benchmark::State& state) {
  static const std::string xml = reply();
  // The source takes site options, the namespace and a host name; the last argument is passed as
  // false.
  const vnl::SearchCH source({vnl::SiteOptions{"https://search.test", {}}, kNs, "search.ch"}, false);
  // The feed is decoded once before timing. A failed read, or any count other than 200 entries,
  // skips the run.
  auto check = vnl::readSchFeed(xml, kNs);
  if (!check || check->entries.size() != 200) {
    state.SkipWithError("the reply does not hold 200 entries");
    return;
  }
  for (auto _ : state) {
    // Each pass decodes the whole feed, then converts every entry, the free-text ones included.
    auto feed = vnl::readSchFeed(xml, kNs);
    for (const auto& e : feed->entries) benchmark::DoNotOptimize(source.toBusiness(e));
  }
  // Throughput counts all 200 entries as listings.
  vnl::bench::reportThroughput(state, xml.size(), 200);
}
BENCHMARK(BM_ReadReply)->Unit(benchmark::kMillisecond);

}  // namespace
