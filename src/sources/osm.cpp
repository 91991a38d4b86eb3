#include "sources/osm.h"

#include "sources/catalogue.h"

namespace vnl {

std::string OSM::ID() const {
  std::string id = country_;
  for (char& c : id) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return id + "_osm";
}

Status OSM::Search(Context&, Client&, const Query&, Emitter&) {
  return Error::failed("source not available in this build");
}

std::vector<std::unique_ptr<Source>> osmSources() {
  std::vector<std::unique_ptr<Source>> out;
  for (const auto& c : osmCountries())
    out.push_back(std::make_unique<OSM>(std::string(c.country), std::string(c.lang)));
  return out;
}

}  // namespace vnl
