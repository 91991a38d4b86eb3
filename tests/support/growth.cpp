#include "support/growth.h"

#include <time.h>

#include <algorithm>

namespace vnl::test {
namespace {

// CPU time of the calling thread: unlike the wall clock it does not count the time other
// programs on a busy machine (parallel tests, builds) hold the cores.
double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double bestSeconds(const std::string& page, const std::function<void(std::string_view)>& parse) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const double start = threadSeconds();
    parse(page);
    best = std::min(best, threadSeconds() - start);
  }
  return best;
}

}  // namespace

std::string repeatedPage(std::string_view prefix, std::string_view unit, std::string_view suffix,
                         size_t size) {
  std::string page(prefix);
  page.reserve(size + unit.size() + suffix.size());
  while (page.size() < size) page += unit;
  page += suffix;
  return page;
}

void expectLinear(const std::function<std::string(size_t)>& page,
                  const std::function<void(std::string_view)>& parse) {
  constexpr size_t kSmall = 1 << 20;
  const std::string smallPage = page(kSmall), largePage = page(4 * kSmall);
  // Three tries: a burst of load from parallel tests (memory bandwidth, caches) can slow one
  // measurement; a parser that really grows faster than linearly fails every time.
  double small = 0, large = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    small = bestSeconds(smallPage, parse);
    large = bestSeconds(largePage, parse);
    if (large <= 6 * small + 0.020) return;
  }
  ADD_FAILURE() << "1 MB: " << small << " s, 4 MB: " << large << " s";
}

}  // namespace vnl::test
