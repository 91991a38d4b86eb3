#include "support/fresh_listings.h"

#include <thread>

namespace vnl::test {

FreshListings::FreshListings(int perAnswer, std::chrono::milliseconds wait) : perAnswer_(perAnswer), wait_(wait) {
  for (auto& s : sites_) {
    s.otherwise([this](const SeenRequest&, httplib::Response& res) {
      if (wait_.count() > 0) std::this_thread::sleep_for(wait_);
      res.set_content(answer(), "application/json");
    });
  }
}

nlohmann::json FreshListings::endpoints() const {
  nlohmann::json overpass = nlohmann::json::array();
  for (const auto& s : sites_) overpass.push_back(s.url() + "/api/interpreter");
  return {{"overpass", overpass}, {"nominatim", "http://127.0.0.1:9"}, {"osm_site", "https://osm.example"}};
}

std::string FreshListings::answer() {
  int64_t first = next_.fetch_add(perAnswer_);
  nlohmann::json elements = nlohmann::json::array();
  for (int64_t id = first; id < first + perAnswer_; ++id) {
    elements.push_back({{"type", "node"},
                        {"id", id},
                        {"lat", 52.5},
                        {"lon", 13.4},
                        {"tags",
                         {{"name", "Praxis Nr. " + std::to_string(id) + " \"Zähne\" <Berlin>"},
                          {"amenity", "dentist"},
                          {"addr:street", "Hauptstraße"},
                          {"addr:housenumber", std::to_string(id % 200)},
                          {"addr:city", "Berlin"}}}});
  }
  return nlohmann::json{{"version", 0.6}, {"elements", elements}}.dump();
}

}  // namespace vnl::test
