// OpenStreetMap through Overpass: one source per country.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/source.h"

namespace vnl {

class OSM : public Source {
 public:
  OSM(std::string country, std::string lang) : country_(std::move(country)), lang_(std::move(lang)) {}
  std::string Country() const override { return country_; }
  std::string ID() const override;
  std::string Lang() const override { return lang_; }
  std::string Name() const override { return "OpenStreetMap"; }
  Status Search(Context& ctx, Client& client, const Query& query, Emitter& out) override;

 private:
  std::string country_;
  std::string lang_;
};

// One OSM source per row of osmCountries(), in that order.
std::vector<std::unique_ptr<Source>> osmSources();

}  // namespace vnl
