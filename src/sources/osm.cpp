/*
 * Runs one OpenStreetMap search per country. The keyword becomes Overpass clauses (the
 * dictionary's tag filter, else a name match) and the place becomes an area, looked up through
 * Nominatim and cached in the shared state. One Overpass query is then sent with fail-over across
 * the configured servers, and the records go to a Handover that reports progress. The shared state
 * holds the area cache, the preferred server and the cooldowns, and comes from the options or the
 * process. Search must run its steps in this order: filter, area, query, hand-over.
 */
#include "sources/osm.h"

#include "core/ascii.h"
#include "core/endpoints.h"
#include "core/text.h"
#include "core/version.h"
#include "dict/dictionary.h"
#include "dict/fold.h"
#include "fetch/url.h"
#include "sources/catalogue.h"
#include "sources/osm_parse.h"

namespace vnl {
namespace {

constexpr const char* kSourceName = "OpenStreetMap";
// Progress is reported after every 50 accepted listings.
constexpr int64_t kProgressStep = 50;

}  // namespace

OSMOptions defaultOSMOptions() {
  const Endpoints& e = endpoints();
  OSMOptions o;
  o.overpass = e.overpass;
  o.nominatim = e.nominatim;
  o.osmSite = e.osmSite;
  o.makerSite = e.makerSite;
  o.inputs = processInputs();
  return o;
}

OSM::OSM(std::string country, std::string lang)
    : OSM(std::move(country), std::move(lang), defaultOSMOptions()) {}

OSM::OSM(std::string country, std::string lang, OSMOptions options)
    : country_(std::move(country)), lang_(std::move(lang)), options_(std::move(options)) {
  // Without a clock of their own, the pauses and cooldown times use the steady clock.
  if (!options_.clock) options_.clock = steadyClock();
  for (const auto& address : options_.overpass) {
    auto u = parseURL(address);
    // An address that does not parse keeps its text as the host; its attempt fails with the
    // parse error like any other failure.
    hosts_.push_back(u ? u->host : address);
  }
  // The header map is built once here and sent with both the Nominatim request and every Overpass
  // attempt.
  headers_["User-Agent"] = std::string(kAppName) + "/" + kAppVersion + " (+" + options_.makerSite +
                           "; business directory desktop app)";
}

// The country is lower-cased, so country "DE" gives the ID "de_osm".
std::string OSM::ID() const { return asciiLower(country_) + "_osm"; }

Status OSM::Search(Context& ctx, Client& client, const Query& q, Emitter& out) {
  std::vector<std::string> clauses;
  const Dictionary* dict = options_.inputs.dictionaryNow();
  std::string filter = dict ? dict->OSMTags(q.keyword) : std::string();
  if (!filter.empty()) {
    auto c = overpassFilter(filter);
    // A malformed filter fails the whole search; it does not fall back to a name match.
    if (!c) return c.error();
    clauses = std::move(c.value());
  } else {
    clauses.push_back(nameClause(q.keyword));
  }

  auto where = area(ctx, client, q.location);
  if (!where) return where.error();
  // An empty scope marks an unknown place: the search logs it, reports 0 of 0 and succeeds with no
  // listings.
  if (where->scope.empty()) {
    out.Log("loc_unknown", {{"loc", q.location}, {"src", std::string(kSourceName)}});
    out.Progress(0, 0);
    return {};
  }

  auto records = query(ctx, client, overpassQuery(*where, clauses, q.maxResults), out);
  if (!records) return records.error();

  // The number of parsed records is the progress total while handing over; the final call uses the
  // accepted count for both values.
  const auto total = static_cast<int64_t>(records->size());
  Handover handover(q, out);
  for (Business& b : *records) {
    if (handover.full()) break;
    if (b.category.empty()) b.category = q.keyword;
    // When the emitter refuses a listing, the search ends at once without final progress.
    if (!handover.offer(b)) return {};
    if (handover.count() % kProgressStep == 0) handover.progress(total);
  }
  handover.progress(handover.count());
  return {};
}

Result<OverpassArea> OSM::area(Context& ctx, Client& client, std::string_view place) {
  std::string_view trimmed = trimSpace(place);
  if (trimmed.empty()) return countryArea(country_);

  // The cache key is "<country>|" plus the trimmed, lower-cased place, so " Berlin " and "berlin"
  // share one entry.
  std::string key = country_ + "|" + lowerCase(trimmed);
  if (auto reference = state().cachedArea(key)) return areaFromReference(*reference);

  // Nominatim gets the place untrimmed, limited to one result inside the lower-cased country code.
  Values fields = {{"countrycodes", {asciiLower(country_)}},
                   {"format", {"jsonv2"}},
                   {"limit", {"1"}},
                   {"q", {std::string(place)}}};
  std::string address = options_.nominatim + "/search?" + encodeForm(fields);
  FetchResult r = client.Do(ctx, "GET", address, nullptr, &headers_);
  if (!r.ok()) return *r.error;

  std::string reference = placeReference(r.response->body);
  // An unusable reply is not cached, so the same place is asked again on the next search.
  if (reference.empty()) return OverpassArea{};
  state().storeArea(key, reference);
  return areaFromReference(reference);
}

Result<std::deque<Business>> OSM::query(Context& ctx, Client& client, const std::string& text, Emitter& out) {
  OSMState& shared = state();
  Clock& clock = *options_.clock;
  const size_t servers = options_.overpass.size();
  // Servers are tried in ring order starting at the one that last answered; for example, with 4
  // servers and preferred 2, the order is 2, 3, 0, 1.
  const size_t start = shared.preferredServer() % servers;
  const Form form = {{"data", {text}}};
  const std::string src = kSourceName;

  std::optional<Error> last;
  // There are passWaits.size() + 1 passes, three by default, with a pause before every pass but
  // the first.
  for (size_t pass = 0; pass <= options_.passWaits.size(); ++pass) {
    if (pass > 0) {
      auto pause = options_.passWaits[pass - 1];
      out.Log("osm_wait",
              {{"s", static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(pause).count())},
               {"src", src}});
      if (Status stopped = clock.sleepUntil(ctx, clock.now() + pause)) return *stopped;
    }
    for (size_t k = 0; k < servers; ++k) {
      const size_t i = (start + k) % servers;
      const std::string& host = hosts_[i];
      if (shared.skip(host, hosts_, clock.now())) continue;

      out.Log("osm_query", {{"src", src}, {"srv", host}});
      FetchResult r =
          client.Once(ctx, "POST", options_.overpass[i], &form, &headers_, options_.attemptTimeout);
      // A stop seen after an attempt wins over whatever the attempt returned.
      if (ctx.done()) return *ctx.err();

      Status failure;
      if (!r.ok()) {
        failure = r.error;
      } else if (r.response->status == 200) {
        auto records = parseOverpass(r.response->body, country_, options_.osmSite);
        if (records) {
          shared.setPreferredServer(i);
          return records;
        }
        // A 200 reply that does not parse counts as a failure, and the next server is tried.
        failure = records.error();
      } else {
        int status = r.response->status;
        // Only these statuses put the host in cooldown; any other status just moves on to the next
        // server.
        if (status == 429 || status == 503 || status == 504)
          shared.coolDown(host, clock.now() + options_.cooldown);
        failure = Error::failed("HTTP " + std::to_string(status));
      }

      last = failure->wrap(host);
      out.Log("osm_retry", {{"reason", overpassReason(failure)}, {"src", src}, {"srv", host}});
      // The retry pause follows every failed attempt, the last one of a pass included.
      if (Status stopped = clock.sleepUntil(ctx, clock.now() + options_.retryPause)) return *stopped;
    }
  }
  out.Log("osm_fail", {{"src", src}});
  // Every pass asks at least one server, so a failure is known; the fallback only guards against
  // another search cooling servers down at the same moment.
  return last ? *last : Error::failed("overpass: no server was asked");
}

std::string overpassReason(const Status& err) {
  if (!err) return {};
  const std::string& m = err->message();
  // The checks run in order, so an "HTTP ..." message is never reduced to "timeout" or "offline".
  if (m.starts_with("HTTP ")) return m;
  for (const char* word : {"deadline", "Timeout", "timeout"}) {
    if (m.find(word) != std::string::npos) return "timeout";
  }
  for (const char* word : {"connection refused", "no such host"}) {
    if (m.find(word) != std::string::npos) return "offline";
  }
  return m.substr(0, 60);
}

std::vector<std::unique_ptr<Source>> osmSources() {
  std::vector<std::unique_ptr<Source>> out;
  OSMOptions options = defaultOSMOptions();
  for (const auto& c : osmCountries())
    out.push_back(std::make_unique<OSM>(std::string(c.country), std::string(c.lang), options));
  return out;
}

}  // namespace vnl
