// Speed of turning an Overpass reply into listings: a generated 10 MB reply of the shape the
// servers send for "out center tags" (nodes with a position, ways and relations with a centre, a
// dozen tags each, one element in eight without a name), reported as MB/s and listings/s.
#include <benchmark/benchmark.h>

#include <string>

#include "sources/osm_parse.h"
#include "support/throughput.h"

namespace vnl {
namespace {

// Target size in bytes. Elements are appended until the body reaches it, so the final reply is
// slightly larger.
constexpr size_t kReplySize = 10 * 1000 * 1000;

// Formats one JSON member with quoted key and value. Nothing is escaped, so callers must pass text
// without quotes or backslashes.
std::string tag(const char* key, const std::string& value) {
  return "\"" + std::string(key) + "\":\"" + value + "\"";
}

std::string element(int i) {
  // The index picks type, street and city, each modulo 6. Three of six elements are nodes, two are
  // ways and one is a relation. The name tables mix scripts and accented letters.
  static const char* kTypes[] = {"node", "node", "node", "way", "way", "relation"};
  static const char* kStreets[] = {"Unter den Linden", "Königsallee",          "Rue de la République",
                                   "Calle Mayor",      "Ελευθερίου Βενιζέλου", "ulica Długa"};
  static const char* kCities[] = {"Berlin", "Düsseldorf", "Lyon", "Madrid", "Αθήνα", "Gdańsk"};
  std::string n = std::to_string(i);
  std::string type = kTypes[i % 6];
  // Ids step by 7919 from 1000000000. The multiplication is done in 64-bit so a large i cannot
  // overflow an int.
  std::string e =
      "{\n  \"type\": \"" + type + "\",\n  \"id\": " + std::to_string(1000000000LL + i * 7919LL) + ",\n";
  // Coordinates cycle with periods 1000 and 777. For example, i = 1000 gives latitude 40.0 and
  // longitude -3.0 + 223 * 0.0211 = 1.7053.
  std::string lat = std::to_string(40.0 + (i % 1000) * 0.0137),
              lon = std::to_string(-3.0 + (i % 777) * 0.0211);
  // Nodes carry lat and lon at the top level, while ways and relations nest them in a center
  // object, so the parser must handle both shapes.
  if (type == "node") {
    e += "  \"lat\": " + lat + ",\n  \"lon\": " + lon + ",\n";
  } else {
    e += "  \"center\": {\n    \"lat\": " + lat + ",\n    \"lon\": " + lon + "\n  },\n";
  }
  e += "  \"tags\": {\n    ";
  // Eleven tags appear on every element. The phone tag holds two numbers joined by a semicolon.
  std::string tags =
      tag("addr:city", kCities[i % 6]) + ",\n    " + tag("addr:housenumber", std::to_string(i % 200)) +
      ",\n    " + tag("addr:postcode", std::to_string(10000 + i % 89999)) + ",\n    " +
      tag("addr:street", kStreets[i % 6]) + ",\n    " + tag("amenity", "dentist") + ",\n    " +
      tag("healthcare", "dentist") + ",\n    " +
      tag("opening_hours", "Mo-Fr 08:00-12:00,14:00-18:00; Sa 09:00-12:00") + ",\n    " +
      tag("phone", "+49 30 " + std::to_string(1000000 + i) + ";+49 30 " + std::to_string(2000000 + i)) +
      ",\n    " + tag("website", "https://praxis-" + n + ".example/") + ",\n    " + tag("wheelchair", "yes") +
      ",\n    " + tag("check_date", "2024-03-01");
  // Elements whose index is divisible by 8 (0, 8, 16, ...) get no name tag.
  if (i % 8 != 0) tags += ",\n    " + tag("name", "Zahnarztpraxis Dr. Muster " + n);
  // Every third element also gets an e-mail tag.
  if (i % 3 == 0) tags += ",\n    " + tag("email", "info@praxis-" + n + ".example");
  e += tags + "\n  }\n}";
  return e;
}

std::string reply() {
  std::string body =
      "{\n  \"version\": 0.6,\n  \"generator\": \"Overpass API 0.7.62.1 084b4234\",\n  \"osm3s\": {\n"
      "    \"timestamp_osm_base\": \"2024-05-02T10:11:12Z\",\n    \"copyright\": \"The data included in this "
      "document is from www.openstreetmap.org. The data is made available under ODbL.\"\n  },\n  "
      "\"elements\": [\n";
  // Commas go only between elements, and the loop stops as soon as the body passes the target
  // size.
  for (int i = 0; body.size() < kReplySize; ++i) {
    if (i > 0) body += ",\n";
    body += element(i);
  }
  return body + "\n  ]\n}\n";
}

void BM_ParseOverpass(benchmark::State& state) {
  // The reply is built once per run, outside the timed loop, as a local rather than a static.
  const std::string body = reply();
  size_t listings = 0;
  for (auto _ : state) {
    auto records = parseOverpass(body, "DE", "https://www.openstreetmap.org");
    // A failed parse stops the run and reports the parser's own error message.
    if (!records) {
      state.SkipWithError(records.error().message().c_str());
      return;
    }
    // The count comes from the parse itself, so unnamed elements are included only if the parser
    // keeps them.
    listings = records->size();
    benchmark::DoNotOptimize(records);
  }
  vnl::bench::reportThroughput(state, body.size(), listings);
  state.counters["page_listings"] = static_cast<double>(listings);
}
BENCHMARK(BM_ParseOverpass)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vnl
