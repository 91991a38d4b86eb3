// Reading the German directory's answers: the first page of a search and the HTML fragments of
// its load-more replies have the same listing markup; the replies wrap theirs in JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/business.h"
#include "core/error.h"

namespace vnl {

// All listings of a result page or load-more fragment, in page order. Each listing is the markup
// from one "<article class=\"mod mod-Treffer\"" to the next (cut at its "</article>"); listings
// without an identifier ("data-realid") or a name are skipped. Fills Key ("de_gelbeseiten:" + id),
// Source, Country, Name, Category, Street, Zip, City, District, Phone (visible or from the base64
// "data-prg"), Website (base64 "data-webseitelink"), Email, Rating, Reviews, and URL = base +
// "/gsbiz/" + id through siteAddress (empty when that leaves the site). Keyword and Location are
// left to the search.
std::vector<Business> parseGelbeSeitenList(std::string_view html, std::string_view base);

// The hit count the first page announces for the whole search ("loadMoreGesamtzahl"); 0 when the
// page has none.
int64_t gelbeSeitenTotal(std::string_view html);

// What a detail page adds to a listing: the e-mail address of its "send e-mail" button and the
// base64 web address; either may be empty.
struct GelbeSeitenDetail {
  std::string email;
  std::string website;
};
GelbeSeitenDetail parseGelbeSeitenDetail(std::string_view html);

// The HTML fragment of a load-more reply {"anzahlTreffer": n, "gesamtanzahlTreffer": n, "html":
// "..."}: empty text when "html" is missing or null. The two counts must be integers when present
// (null counts as absent) but are not used: the search advances by the listings it receives.
// Errors: text that is not JSON, not an object, a count that is not an integer, an "html" that is
// not a text.
Result<std::string> gelbeSeitenLoadMoreHTML(std::string_view body);

}  // namespace vnl
