// What the OpenStreetMap sources of all countries share for the life of the process: the places
// already geocoded, the Overpass server to ask first and the servers to avoid for a while. Nothing
// of it is saved.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vnl {

class OSMState {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Area cache: key (country "|" lower-cased place) -> "area:N" or "around:LAT,LON". Never
  // emptied. Two searches that geocode one place at the same moment may both store it.
  std::optional<std::string> cachedArea(const std::string& key) const;
  void storeArea(const std::string& key, std::string reference);

  // The index of the server the next query starts at: 0 at first, then the one that answered last.
  size_t preferredServer() const;
  void setPreferredServer(size_t index);

  // Avoids host until the given time (after 429, 503 or 504).
  void coolDown(const std::string& host, TimePoint until);
  // True when host is avoided at now and at least one server of hosts with another host is not:
  // a query skips such a server. With every server avoided none is skipped.
  bool skip(const std::string& host, const std::vector<std::string>& hosts, TimePoint now) const;

 private:
  bool coolingLocked(const std::string& host, TimePoint now) const;

  mutable std::mutex areaMu_;  // guards areaCache_
  std::unordered_map<std::string, std::string> areaCache_;

  mutable std::mutex serverMu_;  // guards preferred_ and cooldown_
  size_t preferred_ = 0;
  std::unordered_map<std::string, TimePoint> cooldown_;  // host -> avoided until
};

// The state every OSM source of the catalogue uses.
OSMState& processOSMState();

}  // namespace vnl
