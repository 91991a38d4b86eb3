#include "support/growth.h"

#include <algorithm>
#include <chrono>

namespace vnl::test {
namespace {

double bestSeconds(const std::string& page, const std::function<void(std::string_view)>& parse) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    auto start = std::chrono::steady_clock::now();
    parse(page);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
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
