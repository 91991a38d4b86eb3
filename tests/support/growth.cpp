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
  const double small = bestSeconds(page(kSmall), parse);
  const double large = bestSeconds(page(4 * kSmall), parse);
  EXPECT_LE(large, 6 * small + 0.020) << "1 MB: " << small << " s, 4 MB: " << large << " s";
}

}  // namespace vnl::test
