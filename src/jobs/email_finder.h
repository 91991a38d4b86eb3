// Finding a company's e-mail address on its own web site: the start page first, then up to three
// of its contact or legal-notice pages. Every page goes through the job's polite client, so
// pacing, retries and block detection apply as for directory pages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fetch/client.h"
#include "fetch/context.h"

namespace vnl {

// The addresses written in one HTML page, lower case, without duplicates, in the order found:
// first the targets of "mailto:" links (percent escapes decoded), then the addresses in the
// visible text, where the written-out forms "[at]", "(at)", "{at}", " at ", "[@]", "(@)" and
// "[dot]", "(dot)", "{dot}", "[punkt]", "(punkt)", " dot " count as "@" and ".". Character
// references are decoded first, so an address hidden as "&#105;&#110;..." is found too. Dots at
// either end are trimmed; only addresses goodEmail accepts are kept, and only the first 1000.
std::vector<std::string> emailsIn(std::string_view html);

// Whether address (any case) is plausibly a company's contact address: not a file name that
// looks like one ("logo@2x.png", "bundle@1.2.js"), not a placeholder of a template or a
// tracker's address ("you@example.com", "noreply@..."), and shorter than 80 bytes.
bool goodEmail(std::string_view address);

// The address to keep for the web site site: the first one at the site's own host (compared
// without a leading "www."; only the exact host, not a parent domain), else the first one. A site
// without "http" (in any case) in front is read as "http://" + site. Empty text for an empty list.
std::string bestEmail(const std::vector<std::string>& addresses, std::string_view site);

// The contact or legal-notice pages a start page links to, in page order and at most three: the
// links whose address or text names such a page ("kontakt", "impressum", "contact", "legal", ...),
// each with its character references decoded and resolved against base (the start page's own
// address). A link that does not resolve, or is not http or https, is passed over; one that
// repeats an earlier address is kept again.
std::vector<std::string> contactLinks(std::string_view page, std::string_view base);

// Fetches the company site (an address; "http://" is put in front when it does not start with
// "http", in any case) and returns bestEmail of the addresses on its start page. When there are
// none, fetches the start page's contactLinks in turn (a repeated address again) and returns the
// first of those pages' bestEmail that is not empty. Empty text when nothing is found, when the
// start page fails or answers with status 400 or higher, or when ctx ends.
std::string findEmailOnWebsite(const Context& ctx, Client& client, std::string_view site);

}  // namespace vnl
