// Addresses: parsing, writing, resolving, and the query and form encodings. The first line is a
// base address, the rest a reference to resolve against it (and the text for the encodings).
#include "fetch/url.h"

#include "fuzz_support.h"

namespace {

// An absolute address that parsed is written out as text that parses again, to the same text.
// (Relative references are only ever resolved, never written: the reader takes "///x" without a
// scheme as a path, "//@//x" as an empty authority.)
void checkWritten(const vnl::Url& u) {
  if (!u.isAbs()) return;
  const std::string written = u.str();
  auto again = vnl::parseURL(written);
  vnl::fuzz::check(again.ok(), "a written address does not parse");
  vnl::fuzz::check(again->str() == written, "a written address changes when parsed and written again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vnl;
  auto [baseText, refText] = fuzz::splitLine(fuzz::text(data, size));
  auto base = parseURL(baseText);
  auto ref = parseURL(refText);
  if (base.ok()) {
    checkWritten(*base);
    (void)base->hostname();
    (void)base->port();
    (void)base->query();
  }
  if (ref.ok()) checkWritten(*ref);
  // The program resolves only against absolute addresses (a page's own).
  if (base.ok() && base->isAbs() && ref.ok()) checkWritten(base->resolve(*ref));
  (void)resolveURL(baseText, refText);

  auto unescaped = queryUnescape(queryEscape(refText));
  fuzz::check(unescaped.ok() && *unescaped == refText, "queryUnescape does not reverse queryEscape");
  (void)queryUnescape(refText);
  (void)pathEscape(refText);
  const Values fields = parseQuery(refText);
  fuzz::check(parseQuery(encodeForm(fields)) == fields, "a form read back differs");
  return 0;
}
