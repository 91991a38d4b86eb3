// Four fake Overpass servers that answer every query with fresh listings (new ids each time), so
// that every job adds results, and every job's end writes the results file, for as long as jobs
// run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "support/fake_site.h"

namespace vnl::test {

class FreshListings {
 public:
  // perAnswer listings in each answer, each answer after the given wait.
  explicit FreshListings(int perAnswer, std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // An endpoints file for the program: these servers as its Overpass, every other OpenStreetMap
  // address pointing nowhere.
  nlohmann::json endpoints() const;
  // Listings handed out so far.
  int64_t served() const { return next_.load() - 1; }

 private:
  std::string answer();

  const int perAnswer_;
  const std::chrono::milliseconds wait_;
  std::atomic<int64_t> next_{1};
  FakeSite sites_[4];
};

}  // namespace vnl::test
