// OpenStreetMap through Overpass: one source per country. A search turns the keyword into tag
// conditions (the dictionary's "osm" filter, else a match on the name), the place into an area or
// a circle (Nominatim, cached for the process), sends one Overpass query with fail-over over four
// servers and turns the returned map elements into listings.
#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/source.h"
#include "fetch/client.h"
#include "fetch/clock.h"
#include "sources/kit.h"
#include "sources/osm_query.h"
#include "sources/osm_state.h"

namespace vnl {

// Addresses, pauses and shared state of the OpenStreetMap sources. Production takes
// defaultOSMOptions(); tests put in local servers, short pauses, a clock of their own and a fresh
// state.
struct OSMOptions {
  std::array<std::string, 4> overpass;  // interpreter addresses, in the order they are tried
  std::string nominatim;                // base address; "/search?..." is appended
  std::string osmSite;                  // listing URL = osmSite + "/" + type + "/" + number
  std::string makerSite;                // shown in the User-Agent

  // Pauses before the second and the third pass over the servers.
  std::array<std::chrono::nanoseconds, 2> passWaits = {std::chrono::seconds(20), std::chrono::seconds(45)};
  std::chrono::nanoseconds retryPause = std::chrono::seconds(3);        // after every failed attempt
  std::chrono::nanoseconds cooldown = std::chrono::seconds(30);         // a server that answered 429/503/504
  std::chrono::nanoseconds attemptTimeout = std::chrono::seconds(100);  // one Overpass attempt

  SharedInputs inputs;           // the dictionary that turns keywords into tag filters
  std::shared_ptr<Clock> clock;  // the pauses and the cooldown times; default steadyClock()
  OSMState* state = nullptr;     // default processOSMState()
};

// The production options: the addresses of endpoints(), the real pauses, the process-wide state.
OSMOptions defaultOSMOptions();

class OSM : public Source {
 public:
  OSM(std::string country, std::string lang);
  OSM(std::string country, std::string lang, OSMOptions options);

  std::string Country() const override { return country_; }
  std::string ID() const override;
  std::string Lang() const override { return lang_; }
  std::string Name() const override { return "OpenStreetMap"; }

  // One search (the order matters: filter, area, query, hand-over):
  //   - the keyword's tag filter from the dictionary of the options, turned into clauses; a malformed
  //     filter fails the search ("empty tag filter"); no filter: a name match on the keyword;
  //   - the area of the place; a geocoding failure fails the search; an unknown place logs
  //     "loc_unknown", reports progress 0 of 0 and succeeds with nothing;
  //   - one Overpass query; its failure fails the search;
  //   - the records in reply order, with Keyword, Location and (empty) Category set to the
  //     query's, until maxResults (> 0) are accepted or Add returns false (then at once, without
  //     final progress). Progress after every 50 accepted, and (accepted, accepted) at the end.
  Status Search(Context& ctx, Client& client, const Query& query, Emitter& out) override;

  // The area of a place. Blank: the whole country, no request. Otherwise the cached reference of
  // country + "|" + the place trimmed and lower-cased, or a Nominatim search (the place as given,
  // restricted to the country) whose first place becomes the reference and is cached. A request
  // error is returned as it is; a reply without a usable place gives the unknown place (empty
  // scope) and caches nothing.
  Result<OverpassArea> area(Context& ctx, Client& client, std::string_view place);

  // Runs one query with fail-over: up to three passes over the four servers in ring order from the
  // preferred one, skipping a server in cooldown while another host is free, one attempt each
  // (logged "osm_query", and "osm_retry" with the reason after a failure, then the retry pause),
  // with "osm_wait" and a pause before the second and third pass. The first reply that parses
  // gives the records and makes its server the preferred one. All failed: "osm_fail" and the last
  // failure, "host: reason". A stop ends every attempt and pause at once with the stop error.
  Result<std::deque<Business>> query(Context& ctx, Client& client, const std::string& text, Emitter& out);

 private:
  OSMState& state() const { return options_.state ? *options_.state : processOSMState(); }

  std::string country_;
  std::string lang_;
  OSMOptions options_;
  std::vector<std::string> hosts_;  // host (and port) of each Overpass address, for cooldown and logs
  Headers headers_;                 // the program's own User-Agent, sent with every request
};

// A short reason for the retry log line: "" for no error; an "HTTP ..." message as it is;
// "timeout" for a message about a deadline or time-out; "offline" for a refused connection or an
// unknown host; else the first 60 bytes of the message.
std::string overpassReason(const Status& err);

// One OSM source per row of osmCountries(), in that order.
std::vector<std::unique_ptr<Source>> osmSources();

}  // namespace vnl
