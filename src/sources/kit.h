// The adapter kit: what every directory adapter builds on, so that each adapter file only builds
// its requests and reads its answers.
//
//  - Settings: an adapter gets everything it needs in its constructor, through an options struct
//    (SiteOptions, or a struct of its own that holds one). The catalogue builds the options from
//    the process-wide endpoints once, when it is built; Search never reads endpoints() or other
//    globals. Tests construct adapters with their own options instead of changing global state.
//  - Inputs that the job or the start-up sets for the whole process (the keyword dictionary, the
//    Swiss key and "keepNoPromo" of the running job) reach an adapter only through the
//    SharedInputs of its options, read once at the start of each search.
//  - Hand-over: Handover stamps the query's keyword and place on every listing, counts what was
//    offered (a duplicate dropped by the store counts), honours the maximum and reports a stop.
//    When a maximum ends a search, whether a last progress report is sent and whether another
//    page is fetched stay the adapter's own rules, written out in its Search.
//  - Patterns: Pattern compiles a pattern once and matches it in time linear in the text. Never
//    restart an anchored match at every occurrence of a lead: that rescans to the end of the page
//    from each one. Cut a page into listings with listingBlocks and run each pattern over one
//    listing at a time.
//  - Errors: every error of the client (a block included) goes back to the runner unchanged; a
//    stop (Add answering false) ends the search with success.
#pragma once

#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/business.h"
#include "core/source.h"
#include "sources/swiss_settings.h"

namespace vnl {

class Dictionary;

// Inputs that are process-wide by design. Either function may be empty, which reads as "none".
struct SharedInputs {
  std::function<const Dictionary*()> dictionary;  // the keyword dictionary, or nullptr
  std::function<SwissSettings()> swiss;           // the running job's Swiss key and "keepNoPromo"

  const Dictionary* dictionaryNow() const { return dictionary ? dictionary() : nullptr; }
  SwissSettings swissNow() const { return swiss ? swiss() : SwissSettings{}; }
};

// The process's own: the dictionary installed at start-up and the settings of the running job.
SharedInputs processInputs();

// The settings of an adapter that talks to one web site.
struct SiteOptions {
  std::string base;  // scheme://host[:port] of the site, no trailing slash
  SharedInputs inputs;
};

// Hands the listings of one search to the job.
class Handover {
 public:
  Handover(const Query& query, Emitter& out) : query_(query), out_(out) {}

  // Sets b's Keyword and Location to the query's, unchanged, and offers it. Once the maximum
  // (query.maxResults > 0) has been offered, b is passed over and the answer is true. False only
  // when the job was stopped: the search then ends at once, with success.
  bool offer(Business& b);

  // Whether the maximum has been offered; never with maxResults <= 0.
  bool full() const { return query_.maxResults > 0 && count_ >= query_.maxResults; }
  // Listings offered so far, whether or not the store kept them.
  int64_t count() const { return count_; }

  // Progress(count(), total).
  void progress(int64_t total) { out_.Progress(count_, total); }

 private:
  const Query& query_;
  Emitter& out_;
  int64_t count_ = 0;
};

// A pattern compiled once, with the semantics of the program's patterns (leftmost-first, "*?"
// non-greedy, ASCII "\d", "\s" and "\b"). A pattern written in ASCII only is matched on bytes: on
// UTF-8 text it finds what a UTF-8 match finds, and a stray invalid byte in a page does not stop
// "." or "[^>]" from crossing it. A pattern that names a non-ASCII character (literally, or as
// "\x{a0}" and the like), a Unicode class or case folding ("(?i)") is matched as UTF-8. Every
// operation runs in time linear in the text.
class Pattern {
 public:
  // A pattern that does not compile is a programming error: the first use aborts, naming it.
  // lead, when given, is literal text that every match of the pattern begins with (exactly, case
  // included): a search then starts at its first occurrence, and a text without it is passed over
  // at the speed of a plain text search. Most listing fields are absent from most listings.
  explicit Pattern(std::string_view pattern, std::string_view lead = {});

  // Group 1 of the first match; empty text when there is no match or no group.
  std::string find1(std::string_view text) const;
  // Whether the pattern matches anywhere in text.
  bool found(std::string_view text) const;

  // The whole match and its groups.
  using Groups = std::vector<std::string_view>;
  // The first match (empty views for groups that took no part), or nothing.
  std::optional<Groups> first(std::string_view text) const;

  // The matches of the pattern, left to right and without overlap, each as the whole match
  // followed by its groups (empty views for groups that took no part), until fn answers false.
  // A search starts where the previous match ended and sees the text before it for "\b"; after
  // an empty match it starts one byte further.
  void forEach(std::string_view text, const std::function<bool(const Groups&)>& fn) const;

  // Every match replaced by replacement (taken literally).
  std::string replaceAll(std::string_view text, std::string_view replacement) const;

  const RE2& re() const { return *re_; }

 private:
  // Where a search of text begins: the first occurrence of the lead, or npos when the lead does
  // not occur (there can be no match); 0 without a lead.
  size_t searchStart(std::string_view text, size_t from) const;

  std::unique_ptr<RE2> re_;
  std::string lead_;
};

// Listings one result page may hold. A real page holds a few dozen, a few hundred at most. Readers
// stop one past it, so that a page of tiny repeated entries cannot take memory out of all
// proportion to its size, and a search refuses a page that reaches it (pageOverflow).
inline constexpr size_t kMaxListingsPerPage = 10000;

// The page error for a page with more than kMaxListingsPerPage listings, named after the source
// ("gelbeseiten: more than 10000 listings on one page").
Error pageOverflow(std::string_view source);

// A decimal integer written without sign or anything around it; 0 when text is empty, is not
// such a number, or is too large for 64 bits.
int64_t decimalOrZero(std::string_view text);

// A decimal number written with a point or a comma ("4,5" and "4.5" give 4.5); 0 when the text,
// commas read as points, is not such a number as a whole ("1.234,5") or is too large.
double decimalCommaOrZero(std::string_view text);

// A web address without its tracking fields: character references decoded, then every query
// field whose name starts with "utm_" removed, the others encoded again
// in name order; a "?" left at the end is dropped. Text that does not parse as an address comes
// back decoded only. "https://a.be/?utm_source=x&id=7" -> "https://a.be/?id=7".
std::string cleanTracking(std::string_view address);

// An address taken from a directory's page or reply, kept only when it leads to the directory's
// own site: resolved against base (with a "/" added when base does not end in one), its scheme is
// http or https, it names no user, its host is base's host or that host with a leading "www."
// added or removed (letters in either case), and its port is base's port (an absent port is the
// scheme's: 80 or 443). An absolute address that passes comes back exactly as given, a relative
// one resolved ("/a/1" -> base + "/a/1"). Anything else, text that does not parse included, gives
// empty text: "//other.example/x", base + "@other.example/x", "javascript:alert(1)".
std::string siteAddress(std::string_view base, std::string_view address);

// The ASCII digits 0 to 9 of text, in order; everything else (spaces, "+", brackets, other
// scripts' digits) dropped. "+33 (0)1 23" -> "330123". Phone numbers are compared and reformatted
// through it.
std::string asciiDigits(std::string_view text);

// text without the run of commas and spaces at its end: "Rue de Rivoli 1, " -> "Rue de Rivoli 1".
std::string_view trimTrailingCommasAndSpaces(std::string_view text);

// text with its first character upper-cased by Unicode's simple mapping, whatever its script
// ("électriciens" -> "Électriciens"); the rest unchanged. Text that does not start with a
// whole UTF-8 character comes back unchanged.
std::string upperFirst(std::string_view text);

// The listings of a page: the text from each occurrence of start (exclusive) up to the next
// occurrence, cut at the first end marker inside it when that lies after the block's first byte
// (so nothing after a listing's own closing tag is read as part of it). Text before the first
// start is dropped. An empty end marker cuts nothing. At most kMaxListingsPerPage + 1 blocks.
std::vector<std::string_view> listingBlocks(std::string_view page, std::string_view start,
                                            std::string_view end);

// The listings of a page whose listings start where a pattern matches (a start tag whose class
// must be told from longer class names, "list__item" from "list__item__body"): the text after
// each match of separator up to the next match, or to the end. Text before the first match is
// dropped. One pass over the page. At most kMaxListingsPerPage + 1 blocks.
std::vector<std::string_view> blocksAfterMatches(std::string_view page, const Pattern& separator);

// Pages through a chain of result pages, each naming the next: fetches address, hands over the
// listings parse finds that were not seen before in this search, and follows next(body) (empty
// text: the end) while a page brings a new listing, the maximum is not reached and fewer than
// maxPages pages were read. A page with more than kMaxListingsPerPage listings is the page error
// pageOverflow(source). A 404 ends the chain; errors of the client come back unchanged; a stop
// ends it with success. Progress (offered, 0) after every page and (offered, offered) at the end.
Status followPageChain(Context& ctx, Client& client, const Query& query, Emitter& out, std::string address,
                       int maxPages, const std::function<std::vector<Business>(std::string_view)>& parse,
                       const std::function<std::string(std::string_view)>& next, std::string_view source);

}  // namespace vnl
