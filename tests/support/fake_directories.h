// Fakes of the directory sites, one per catalogue source with an adapter, each answering the
// search for "Zahnarzt" in "Berlin" (keyword and place as typed, not translated) the way its
// directory does: its own search address, paging, redirects and detail pages. Shared by the
// adapter contract test (which points adapters at site().url()) and the end-to-end job over all
// sources (which names the site in the program's endpoints file).
//
//   auto fake = test::fakeDirectory("nl_goudengids");
//   fake->serveListings(12);
//   endpoints[fake->endpointKey()] = fake->site().url();
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_site.h"

namespace vnl::test {

class FakeDirectory {
 public:
  explicit FakeDirectory(std::string id) : id_(std::move(id)) {}
  virtual ~FakeDirectory() = default;
  FakeDirectory(const FakeDirectory&) = delete;
  FakeDirectory& operator=(const FakeDirectory&) = delete;

  const std::string& id() const { return id_; }
  FakeSite& site() { return site_; }
  // The member of the endpoints file that names this site (instances sharing one site share it).
  virtual std::string endpointKey() const { return id_; }

  // The search finds count listings (at most 16), over two pages where the directory pages and
  // its page size allows (a first page of 8 where the site takes any size). A source whose site
  // also holds another instance's listings (France and Monaco) gets count listings of its own
  // country.
  virtual void serveListings(int count) = 0;
  // The search is refused with an HTTP 403 block page.
  virtual void serveBlock() = 0;
  // The search finds one listing whose own address, as the page or reply carries it (a link, or
  // the identifier the address is built from), is href, written into the page as it stands
  // (escaped only as its markup needs); where the site's pages name a next page, that link is
  // href too. A site whose pages carry no such text (identifiers of digits only) serves one
  // ordinary listing.
  virtual void serveListingLink(const std::string& /*href*/) { serveListings(1); }

 protected:
  FakeSite site_;

 private:
  std::string id_;
};

// The fake for a catalogue id; null for an id without one.
std::unique_ptr<FakeDirectory> fakeDirectory(std::string_view id);

// Every catalogue id with a fake, in catalogue order.
const std::vector<std::string>& fakeDirectoryIds();

}  // namespace vnl::test
