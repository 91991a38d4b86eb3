// Company pages: the e-mail addresses written in them and the contact-page links they hold. The
// first line is the page's own address (the base of its links), the rest the page.
#include "jobs/email_finder.h"

#include <set>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every reading keeps its memory in proportion to its input, whatever the input's shape.
  vnl::fuzz::checkMemory(
      size,
      [&] {
        using namespace vnl;
        auto [site, page] = fuzz::splitLine(fuzz::text(data, size));
        const std::vector<std::string> addresses = emailsIn(page);
        std::set<std::string_view> seen;
        for (const std::string& a : addresses) {
          fuzz::check(goodEmail(a), "an address goodEmail refuses");
          fuzz::check(seen.insert(a).second, "a repeated address");
        }
        const std::string best = bestEmail(addresses, site);
        fuzz::check(best.empty() == addresses.empty(), "bestEmail of a list");
        const std::vector<std::string> links = contactLinks(page, site);
        fuzz::check(links.size() <= 3, "more than three contact pages");
      },
      "email_finder");
  return 0;
}
