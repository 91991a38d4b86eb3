// Writes a realistic results file of N listings for measurements at scale:
//   make_results N FILE
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/results_file.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_results N FILE\n");
    return 2;
  }
  const uint64_t n = std::strtoull(argv[1], nullptr, 10);
  const uint64_t bytes = vnl::bench::writeRealisticResults(argv[2], n);
  if (bytes == 0) {
    std::fprintf(stderr, "make_results: cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%llu listings, %llu bytes (%.0f per listing)\n", static_cast<unsigned long long>(n),
              static_cast<unsigned long long>(bytes),
              n ? static_cast<double>(bytes) / static_cast<double>(n) : 0.0);
  return 0;
}
