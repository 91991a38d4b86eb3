#include "sources/catalogue.h"

#include <memory>

#include "core/endpoints.h"
#include "sources/editus.h"
#include "sources/eniro.h"
#include "sources/gelbeseiten.h"
#include "sources/herold.h"
#include "sources/lt1551.h"
#include "sources/osm.h"
#include "sources/pagesdor.h"
#include "sources/pagesjaunes.h"
#include "sources/searchch.h"
#include "sources/vrisko.h"
#include "sources/zllv.h"

namespace vnl {
namespace {

std::vector<std::unique_ptr<Source>> buildCatalogue() {
  const Endpoints& ep = endpoints();
  std::vector<std::unique_ptr<Source>> all;
  all.push_back(std::make_unique<GelbeSeiten>(SiteOptions{ep.deGelbeseiten, processInputs()}));
  all.push_back(std::make_unique<Herold>(SiteOptions{ep.atHerold, processInputs()}));
  all.push_back(std::make_unique<PagesJaunes>(SiteOptions{ep.frPagesjaunes, processInputs()}, false));
  all.push_back(std::make_unique<PagesJaunes>(SiteOptions{ep.frPagesjaunes, processInputs()}, true));
  for (auto& site : eniroSites()) all.push_back(std::make_unique<Eniro>(std::move(site)));
  for (auto& site : pagesDorSites()) all.push_back(std::make_unique<PagesDor>(std::move(site)));
  all.push_back(std::make_unique<Editus>(SiteOptions{ep.luEditus, processInputs()}));
  all.push_back(std::make_unique<SearchCH>(searchChOptions(), false));
  all.push_back(std::make_unique<SearchCH>(searchChOptions(), true));
  all.push_back(std::make_unique<Vrisko>(SiteOptions{ep.grVrisko, processInputs()}));
  all.push_back(std::make_unique<ZLLV>(SiteOptions{ep.lvZl, processInputs()}, ep.lvDomain));
  all.push_back(std::make_unique<LT1551>(SiteOptions{ep.lt1551, processInputs()}, ep.ltDomain));
  for (auto& s : osmSources()) all.push_back(std::move(s));
  return all;
}

}  // namespace

const std::vector<OsmCountry>& osmCountries() {
  static const std::vector<OsmCountry> rows = {
      {"DE", "de"}, {"AT", "de"}, {"CH", "de"}, {"LI", "de"}, {"FR", "fr"}, {"MC", "fr"},
      {"BE", "fr"}, {"LU", "fr"}, {"NL", "nl"}, {"IT", "it"}, {"SM", "it"}, {"ES", "es"},
      {"AD", "ca"}, {"PT", "pt"}, {"IE", "en"}, {"MT", "en"}, {"GB", "en"}, {"NO", "nb"},
      {"SE", "sv"}, {"DK", "da"}, {"FI", "fi"}, {"IS", "is"}, {"FO", "fo"}, {"PL", "pl"},
      {"CZ", "cs"}, {"SK", "sk"}, {"HU", "hu"}, {"RO", "ro"}, {"BG", "bg"}, {"GR", "el"},
      {"CY", "el"}, {"HR", "hr"}, {"SI", "sl"}, {"EE", "et"}, {"LV", "lv"}, {"LT", "lt"},
  };
  return rows;
}

const std::vector<Source*>& sourceCatalogue() {
  static const std::vector<std::unique_ptr<Source>> owned = buildCatalogue();
  static const std::vector<Source*> view = [] {
    std::vector<Source*> v;
    for (const auto& s : owned) v.push_back(s.get());
    return v;
  }();
  return view;
}

Source* sourceByID(std::string_view id) {
  for (Source* s : sourceCatalogue()) {
    if (s->ID() == id) return s;
  }
  return nullptr;
}

std::vector<SourceInfo> allSourceInfo() {
  std::vector<SourceInfo> rows;
  for (const Source* s : sourceCatalogue()) {
    rows.push_back({s->ID(), s->Country(), s->Name(), s->Lang(), true});
  }
  // Announced sources that are not offered yet would follow here with ready = false.
  return rows;
}

}  // namespace vnl
