// Company web sites for the e-mail look-up of a job: many small fake sites of the kinds a real
// pass meets (the address on the start page, the address on a contact page, a site that refuses
// connections, one that answers 503 every time, one that answers late, branches of one firm on a
// shared host), the listings that name them in a fixed shuffled order, and the address a look-up
// of each should find. The sites record how many requests they are answering at once.
//
// Used by the tests and by the benchmark of the look-up, so it depends on nothing of GoogleTest.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/business.h"
#include "support/fake_site.h"

namespace vnl::test {

// How many sites of each kind, and how long they take to answer.
struct SiteWorldShape {
  int quick = 0;                          // the address on the start page
  int viaContact = 0;                     // the start page links to "/kontakt", which names the address
  int refusing = 0;                       // a closed port
  int unavailable = 0;                    // 503 for every request
  int slow = 0;                           // the address on the start page, answered after slowAnswer
  int branches = 0;                       // one host; each branch its own page with its own address
  std::chrono::milliseconds answer{150};  // what every page but the slow ones takes
  std::chrono::milliseconds slowAnswer{3000};
  uint32_t seed = 1;  // the order of the listings
};

enum class SiteKind { quick, viaContact, refusing, unavailable, slow, branch };

struct WorldListing {
  Business listing;  // key, source, name and web site
  SiteKind kind;
  std::string email;  // what a look-up finds; empty for refusing and unavailable sites
};

class SiteWorld {
 public:
  SiteWorld(const SiteWorldShape& shape, const std::string& sourceId);
  // Releases the answers still held back, then stops the sites.
  ~SiteWorld();
  SiteWorld(const SiteWorld&) = delete;
  SiteWorld& operator=(const SiteWorld&) = delete;

  const std::vector<WorldListing>& listings() const { return listings_; }

  // Requests being answered right now, and the most there ever were at once.
  size_t inFlight() const;
  size_t maxInFlight() const;
  // The shortest time between two requests that one host received, over all hosts; none when no
  // host received two.
  std::optional<std::chrono::nanoseconds> shortestGap() const;
  // Whether the page of listing i was requested at all (never for a refusing site), and when first.
  bool asked(size_t i) const { return firstAsked(i).has_value(); }
  std::optional<std::chrono::steady_clock::time_point> firstAsked(size_t i) const;
  // Every request the sites received.
  size_t requestCount() const;

 private:
  struct Counters {
    std::mutex mu;  // guards every field below
    std::condition_variable released;
    bool closing = false;
    size_t inFlight = 0;
    size_t maxInFlight = 0;
  };
  Handler page(std::string body, std::chrono::milliseconds after, int status = 200) const;

  std::shared_ptr<Counters> counters_;
  std::vector<std::unique_ptr<FakeSite>> sites_;
  std::vector<std::unique_ptr<ClosedPort>> closed_;
  std::vector<WorldListing> listings_;
  std::vector<std::pair<const FakeSite*, std::string>> pages_;  // per listing: site and path, or none
};

}  // namespace vnl::test
