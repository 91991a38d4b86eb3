// The Swiss telephone directory, for Switzerland and for Liechtenstein: one source type, two
// catalogue instances that differ by a flag. The directory has a public programming interface that
// answers in XML (an Atom feed whose entries carry the interface's own result elements), so a
// search pages through the feed, 200 hits a request, and maps each entry to a listing. The two
// instances query the same interface and keep the postcodes of their own country.
//
// The user's key for the interface is a secret: it goes out in the "key" query field only, and
// every error a search returns or logs has it replaced by "***" (the client's errors name the
// full address).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/source.h"
#include "sources/kit.h"

namespace vnl {

// One Atom "link" of an entry.
struct SchLink {
  std::string href, rel, type;
};

// One "extra" result element: its "type" attribute and its text.
struct SchExtra {
  std::string type, value;
};

// One entry of the feed. The first four are the entry's Atom elements (any namespace but the
// result namespace), the others the result namespace's elements. Texts are the elements' own
// character data, as received; a repeated single element keeps its last value. Only what can
// reach a listing is kept: of the links the last HTML alternate, of the extras the last "email"
// and the last "website", and the first 100 categories.
struct SchEntry {
  std::string id;
  std::string title;
  std::string content;
  std::vector<SchLink> links;
  std::string telId;  // the result namespace's "id"
  std::string name;
  std::string firstName;
  std::string occupation;
  std::vector<std::string> categories;
  std::string street;
  std::string streetNo;
  std::string zip;
  std::string city;
  std::string canton;
  std::string phone;
  std::string noPromo;
  std::vector<SchExtra> extras;
};

// A decoded reply: the children "totalResults", "entry" and "errorMessage" of the root element,
// each matched by its local name in whatever namespace it stands.
struct SchFeed {
  int64_t total = 0;
  std::deque<SchEntry> entries;  // a deque grows without moving its entries
  std::string error;             // the interface's error message; empty on success
};

// Reads a reply in one streaming pass, in time linear in its size. resultNs is the namespace URI
// of the result elements. Errors: text that is not well-formed XML, a "totalResults" that is not
// an integer, and any entity declaration in a document type declaration (refused whole, so that
// no entity can name an outside resource or expand beyond the reply's own size). A document type
// declaration without entities is read as usual; an outside DTD it names is never loaded. A reply
// with more than kMaxListingsPerPage entries is refused too.
Result<SchFeed> readSchFeed(std::string_view xml, std::string_view resultNs);

// Whether a postcode belongs to Liechtenstein: 9485 to 9498 as a decimal number. Anything else,
// a missing or non-numeric postcode included, is Swiss.
bool liechtensteinPostcode(std::string_view zip);

struct SearchChOptions {
  SiteOptions site;      // base of the interface, before "/tel/api/"; the job's key and keepNoPromo
  std::string resultNs;  // namespace URI of the result elements
  std::string brand;     // the directory's name
  // scheme://host[:port] of the directory's listing pages, which live on a host of their own
  // beside the interface's. An entry's page address is kept on either host only.
  std::string listingSite;
};

// The options from the process-wide endpoints and the process's shared inputs.
SearchChOptions searchChOptions();

class SearchCH : public Source {
 public:
  // li: the Liechtenstein instance ("li_searchch"), else the Swiss one ("ch_searchch").
  SearchCH(SearchChOptions options, bool li) : options_(std::move(options)), li_(li) {}

  std::string Country() const override { return li_ ? "LI" : "CH"; }
  std::string ID() const override { return li_ ? "li_searchch" : "ch_searchch"; }
  std::string Lang() const override { return "de"; }
  std::string Name() const override { return li_ ? options_.brand + " (Liechtenstein)" : options_.brand; }

  // Pages through the feed while the announced total reaches the next position and a page has
  // entries. Keeps entries with a name, of the instance's country (by postcode) and, unless the
  // job's keepNoPromo is on, without the no-advertising mark. An empty place is the whole country
  // for the Swiss instance and "Liechtenstein" for the other. The maximum ends the search at the
  // next acceptable entry, without a last progress report. An error message of the interface is
  // logged as "error" and ends the search with success; client errors and undecodable replies
  // end it with that error, the key replaced in its texts.
  Status Search(Context& ctx, Client& client, const Query& query, Emitter& out) override;

  // The listing of an entry and whether it carries the no-advertising mark. Entries with a postcode
  // element give structured fields; the others are read from their content's lines. URL is the
  // last HTML "alternate" link through siteAddress with the interface's base (a relative one is
  // resolved there), or else with the listing site: empty when it leads to neither.
  std::pair<Business, bool> toBusiness(const SchEntry& entry) const;

  // The interface address for one page: base + "/tel/api/?" + the query fields in name order.
  std::string searchURL(std::string_view keyword, std::string_view place, int64_t pos,
                        std::string_view key) const;

 private:
  const SearchChOptions options_;
  const bool li_;
};

}  // namespace vnl
