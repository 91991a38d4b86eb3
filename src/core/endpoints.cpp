/*
 * Holds the process-wide service addresses, which start from built-in defaults, and lets a JSON
 * overrides file replace chosen members by name. A table pairs each JSON member name with a
 * pointer to an Endpoints string, so one loop handles every text member. "overpass" is handled on
 * its own as a fixed four-entry array. Overrides are applied to a copy, which is stored only when
 * every member checks out. loadEndpointsFile reads the file, applies it over the current settings
 * and stores the result.
 */
#include "core/endpoints.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "build_settings.h"
#include "core/path_text.h"

namespace vnl {
namespace {

// A function-local static, built from the defaults on first use, so endpoints() works even when no
// file is ever loaded. Later writes rely on the rule that settings are set once, before other
// threads start.
Endpoints& current() {
  static Endpoints e = defaultEndpoints();
  return e;
}

struct TextMember {
  const char* name;
  std::string Endpoints::*field;
};

// It holds 29 names, and the names are distinct. The three display names are not listed, so an
// overrides file naming them is rejected as an unknown member.
constexpr TextMember kTextMembers[] = {
    {"de_gelbeseiten", &Endpoints::deGelbeseiten},
    {"at_herold", &Endpoints::atHerold},
    {"fr_pagesjaunes", &Endpoints::frPagesjaunes},
    {"no_gulesider", &Endpoints::noGulesider},
    {"se_eniro", &Endpoints::seEniro},
    {"dk_krak", &Endpoints::dkKrak},
    {"be_pagesdor", &Endpoints::bePagesdor},
    {"nl_goudengids", &Endpoints::nlGoudengids},
    {"lu_editus", &Endpoints::luEditus},
    {"ch_searchch", &Endpoints::chSearchch},
    {"gr_vrisko", &Endpoints::grVrisko},
    {"lt_1551", &Endpoints::lt1551},
    {"lv_zl", &Endpoints::lvZl},
    {"searchch_ns", &Endpoints::searchchNs},
    {"searchch_site", &Endpoints::searchchSite},
    {"nominatim", &Endpoints::nominatim},
    {"osm_site", &Endpoints::osmSite},
    {"version", &Endpoints::version},
    {"promo", &Endpoints::promo},
    {"donate", &Endpoints::donate},
    {"help", &Endpoints::help},
    {"stats", &Endpoints::stats},
    {"counter", &Endpoints::counter},
    {"stats_form", &Endpoints::statsForm},
    {"stats_form_id_field", &Endpoints::statsFormIdField},
    {"stats_form_version_field", &Endpoints::statsFormVersionField},
    {"stats_form_country_field", &Endpoints::statsFormCountryField},
    {"stats_form_lang_field", &Endpoints::statsFormLangField},
    {"maker_site", &Endpoints::makerSite},
};

}  // namespace

Endpoints defaultEndpoints() {
  Endpoints e;
  e.deGelbeseiten = "https://www.gelbeseiten.de";
  e.atHerold = "https://www.herold.at";
  e.frPagesjaunes = "https://www.pagesjaunes.fr";
  e.noGulesider = "https://www.gulesider.no";
  e.seEniro = "https://www.eniro.se";
  e.dkKrak = "https://www.krak.dk";
  e.bePagesdor = "https://www.pagesdor.be";
  e.nlGoudengids = "https://www.goudengids.nl";
  e.luEditus = "https://www.editus.lu";
  e.chSearchch = "https://search.ch";
  e.grVrisko = "https://www.vrisko.gr";
  e.lt1551 = "https://www.1551.lt";
  e.lvZl = "https://www.zl.lv/meklet/";
  e.searchchNs = "http://tel.search.ch/api/spec/result/1.0/";
  e.searchchSite = "https://tel.search.ch";
  e.overpass = {
      "https://overpass-api.de/api/interpreter",
      "https://maps.mail.ru/osm/tools/overpass/api/interpreter",
      "https://overpass.kumi.systems/api/interpreter",
      "https://overpass.private.coffee/api/interpreter",
  };
  e.nominatim = "https://nominatim.openstreetmap.org";
  e.osmSite = "https://www.openstreetmap.org";
  e.version = build::kMakerVersion;
  e.promo = build::kMakerPromo;
  e.donate = build::kMakerDonate;
  e.help = build::kMakerHelp;
  e.stats = build::kMakerStats;
  e.counter = build::kMakerCounter;
  e.statsForm = build::kMakerStatsForm;
  e.statsFormIdField = build::kMakerStatsFormIdField;
  e.statsFormVersionField = build::kMakerStatsFormVersionField;
  e.statsFormCountryField = build::kMakerStatsFormCountryField;
  e.statsFormLangField = build::kMakerStatsFormLangField;
  e.makerSite = build::kMakerSite;
  e.searchchBrand = "search.ch";
  e.lvDomain = "zl.lv";
  e.ltDomain = "1551.lt";
  return e;
}

Status applyEndpointOverrides(Endpoints& target, std::string_view json) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& ex) {
    return Error::failed(ex.what());
  }
  if (!doc.is_object()) return Error::failed("the file is not a JSON object");
  // All edits go to a copy. Any error returns before target is touched, so a half-applied file
  // never takes effect.
  Endpoints e = target;
  for (auto& [name, value] : doc.items()) {
    if (name == "overpass") {
      // The length must match exactly: a three-entry list fails here, and so does a five-entry
      // list.
      if (!value.is_array() || value.size() != e.overpass.size()) {
        return Error::failed("member \"overpass\" must be an array of four texts");
      }
      for (size_t i = 0; i < e.overpass.size(); ++i) {
        if (!value[i].is_string()) return Error::failed("member \"overpass\" must be an array of four texts");
        e.overpass[i] = value[i].get<std::string>();
      }
      continue;
    }
    const TextMember* m = nullptr;
    // No early break is needed: the names are distinct, so at most one entry matches.
    for (const auto& t : kTextMembers) {
      if (name == t.name) m = &t;
    }
    if (m == nullptr) return Error::failed("unknown member \"" + name + "\"");
    if (!value.is_string()) return Error::failed("member \"" + name + "\" must be a text");
    // Writes through the pointer to member: "nominatim" sets e.nominatim, whatever its old value.
    e.*(m->field) = value.get<std::string>();
  }
  target = std::move(e);
  return {};
}

const Endpoints& endpoints() { return current(); }

void setEndpoints(Endpoints e) { current() = std::move(e); }

Status loadEndpointsFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error::failed("cannot read " + pathUtf8(file));
  std::stringstream buf;
  buf << in.rdbuf();
  // bad() reports a failure while copying the stream, which the open check above cannot see.
  if (in.bad()) return Error::failed("cannot read " + pathUtf8(file));
  // Starts from the current settings, not the defaults, so members set earlier and not named in
  // this file are kept.
  Endpoints e = endpoints();
  // A Status is true only when it holds an error, and that error is passed back unchanged.
  if (Status s = applyEndpointOverrides(e, buf.str())) return s;
  setEndpoints(std::move(e));
  return {};
}

}  // namespace vnl
