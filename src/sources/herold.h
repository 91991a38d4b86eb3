// The Austrian directory Herold. Its result pages come from a web framework that embeds the whole
// page data as one JSON state block (<script type="qwik/json">): a flat array "objs" in which
// objects refer to their values by base-36 index. Listings are read from that block, not from the
// visible markup.
//
// The site only accepts places in its own forms, so a place is resolved once per program run: as
// typed, then combined with each state ("<place> (Stadt), <state>", "<place>, <state>") until the
// site answers 200; a four-digit postcode is searched through the state(s) its first digit stands
// for and the listings are filtered by it. Successful resolutions are cached in the instance,
// which the catalogue keeps for the whole process.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/source.h"
#include "fetch/client.h"
#include "sources/kit.h"

namespace vnl {

// The decoded "objs" array of a page's state block and the reads the listings need. A value is
// passed as a pointer into the array (or into one of its elements); nullptr is "nothing". No read
// resolves more than one reference, so a reference cycle or a long chain of references costs one
// step like any other value.
//
// Every read counts its work (one unit per read plus the bytes of the text it looks at), so that a
// caller can bound what a hostile state costs: the same long text or list can be referred to from
// any number of places. Because of that count, one state is read by one thread at a time.
class QwikState {
 public:
  // objs: the array; any other value reads as an empty array.
  explicit QwikState(nlohmann::json objs);
  // Moved, never copied: copying a document walks it recursively.
  QwikState(QwikState&&) = default;
  QwikState& operator=(QwikState&&) = default;
  QwikState(const QwikState&) = delete;
  QwikState& operator=(const QwikState&) = delete;

  // Decodes a state block: a JSON object whose member "objs" is an array (a missing or null
  // member reads as empty). Invalid UTF-8 bytes and unpaired surrogate escapes in the text become
  // U+FFFD. Errors: text that is not JSON (nested deeper than 10,000 levels included), not an
  // object, or an "objs" that is not an array; the message is the decoder's.
  static Result<QwikState> decode(std::string_view block);

  size_t size() const { return objs_.size(); }
  const nlohmann::json& at(size_t i) const { return objs_[i]; }

  // A value that is not a text comes back unchanged. A text is a reference: trailing "!" and "~"
  // removed, the rest read as a base-36 integer (optional sign, digits 0-9 and letters a-z in
  // either case). Nothing when that fails, is negative or is not an index of objs, and when the
  // element there is a text whose first byte is a control character (the format's mark for
  // undefined and similar values); otherwise that element, not resolved further.
  const nlohmann::json* ref(const nlohmann::json* v) const;
  // ref(v) when it is an object (obj) or an array (arr), else nothing.
  const nlohmann::json* obj(const nlohmann::json* v) const;
  const nlohmann::json* arr(const nlohmann::json* v) const;
  // ref(v) as text: a number in its shortest decimal form without exponent ("1010", "4.5"), a
  // text as it is, anything else empty.
  std::string str(const nlohmann::json* v) const;
  // ref(v) as a number: a number as it is, a text read as a decimal number (0 when it does not
  // read), anything else 0. Never NaN or infinite: such values read as 0.
  double num(const nlohmann::json* v) const;
  // Follows names from object: every name but the last through obj of the member found; the last
  // member's raw value, unresolved. Nothing when a member is missing or a step is not an object.
  const nlohmann::json* path(const nlohmann::json& object,
                             std::initializer_list<std::string_view> names) const;

  // Work done by the reads so far.
  uint64_t work() const { return work_; }
  // Texts str may copy out in all. Past it str gives empty text and the work counts as exhausted
  // (beyond any limit on it), so that texts named from many places cannot take many times the
  // state's size. Unlimited by default.
  void limitCopies(uint64_t bytes) { copyLimit_ = bytes; }

 private:
  nlohmann::json objs_;
  mutable uint64_t work_ = 0;
  mutable uint64_t copied_ = 0;
  uint64_t copyLimit_ = UINT64_MAX;
};

// How a place is searched.
struct HeroldGeo {
  std::string geo;       // the "geo" query field; empty: all of Austria
  std::string zip;       // postcode the listings must have; empty: no filter
  bool missing = false;  // no form of the place was accepted by the site

  bool operator==(const HeroldGeo&) const = default;
};

// The states in the order they are tried.
inline constexpr std::array<std::string_view, 9> kHeroldStates = {
    "Wien",
    "Nieder\xc3\xb6sterreich",  // Niederösterreich
    "Ober\xc3\xb6sterreich",    // Oberösterreich
    "Steiermark",
    "Tirol",
    "K\xc3\xa4rnten",  // Kärnten
    "Salzburg",
    "Vorarlberg",
    "Burgenland",
};

// "43 1 2345678" -> "+43 1 2345678"; any text not starting with "43 " comes back unchanged.
std::string formatATPhone(std::string_view phone);

// The number of result pages a page announces ("Seite 1 / 7" gives 7); 0 when it announces none.
int64_t heroldPageCount(std::string_view page);

// The listings of a result page, in state order: every element of "objs" that is an object with
// the members "cryptedSid" and "contacts", skipping those without identifier ("sid") or name and
// repeated identifiers. base: the site's address, for the listing URLs. Errors: a page without a
// state block ("herold: page format changed (no qwik state)") and a block that does not decode
// ("herold: " + the decoder's message). Reading stops at the listing with which the reads would
// exceed 8 units of work per byte of the block (plus 1 Mi units): a real page needs a fraction of
// that, a hostile one that refers to the same long text from every listing is cut short there.
Result<std::vector<Business>> parseHerold(std::string_view page, std::string_view base);

class Herold : public Source {
 public:
  // options.base: the site's address, e.g. "https://www.herold.at".
  explicit Herold(SiteOptions options) : options_(std::move(options)) {}

  std::string Country() const override { return "AT"; }
  std::string ID() const override { return "at_herold"; }
  std::string Lang() const override { return "de"; }
  std::string Name() const override { return "Herold Gelbe Seiten"; }

  // Resolves the place, then pages until the announced page count, a 404, a page without
  // listings or the maximum. Errors of the client (a block included) and of the page reader come
  // back unchanged. An unknown place logs "loc_unknown", reports progress 0 of 0 and succeeds.
  // Progress after every page: the listings handed over and, until the last page and without a
  // postcode filter, 30 per announced page as the total.
  Status Search(Context& ctx, Client& client, const Query& query, Emitter& out) override;

  // The address of a result page: base + "/gelbe-seiten/suche/?" + "geo" (only when not empty)
  // and "term", url-encoded in that order, + "&seite=<page>" from page 2 on.
  std::string searchURL(std::string_view keyword, std::string_view geo, int64_t page) const;

  // How the place is searched, and the first result page when it was fetched to find out.
  struct Resolution {
    HeroldGeo geo;
    std::optional<Response> page;
  };
  // The cached form of the place (trimmed and lower-cased as the key), without a request; else
  // each candidate form in turn until one answers 200, which is cached and returned with its
  // page. No candidate accepted: missing, nothing cached. A request error is returned as it is.
  Result<Resolution> resolveGeo(Context& ctx, Client& client, std::string_view keyword,
                                std::string_view place);

 private:
  const SiteOptions options_;

  std::mutex mu_;                              // guards geoCache_
  std::map<std::string, HeroldGeo> geoCache_;  // place key -> resolved form
};

}  // namespace vnl
