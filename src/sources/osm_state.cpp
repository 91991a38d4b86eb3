#include "sources/osm_state.h"

namespace vnl {

std::optional<std::string> OSMState::cachedArea(const std::string& key) const {
  std::lock_guard<std::mutex> lock(areaMu_);
  auto it = areaCache_.find(key);
  if (it == areaCache_.end()) return std::nullopt;
  return it->second;
}

void OSMState::storeArea(const std::string& key, std::string reference) {
  std::lock_guard<std::mutex> lock(areaMu_);
  areaCache_[key] = std::move(reference);
}

size_t OSMState::preferredServer() const {
  std::lock_guard<std::mutex> lock(serverMu_);
  return preferred_;
}

void OSMState::setPreferredServer(size_t index) {
  std::lock_guard<std::mutex> lock(serverMu_);
  preferred_ = index;
}

void OSMState::coolDown(const std::string& host, TimePoint until) {
  std::lock_guard<std::mutex> lock(serverMu_);
  cooldown_[host] = until;
}

bool OSMState::coolingLocked(const std::string& host, TimePoint now) const {
  auto it = cooldown_.find(host);
  return it != cooldown_.end() && it->second > now;
}

bool OSMState::skip(const std::string& host, const std::vector<std::string>& hosts, TimePoint now) const {
  std::lock_guard<std::mutex> lock(serverMu_);
  if (!coolingLocked(host, now)) return false;
  for (const auto& other : hosts) {
    if (other != host && !coolingLocked(other, now)) return true;
  }
  return false;
}

OSMState& processOSMState() {
  static OSMState state;
  return state;
}

}  // namespace vnl
