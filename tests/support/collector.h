// An emitter for adapter tests: records what a search offers, logs and reports, and plays a job
// that is stopped from a given listing on.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/source.h"

namespace vnl::test {

class Collector : public Emitter {
 public:
  // Add answers false from listing stopAt on (0: never).
  explicit Collector(size_t stopAt = 0) : stopAt_(stopAt) {}
  bool Add(const Business& b) override {
    added.push_back(b);
    return stopAt_ == 0 || added.size() < stopAt_;
  }
  void Log(const std::string& code, const LogParams&) override { logs.push_back(code); }
  void Progress(int64_t done, int64_t total) override { progress.emplace_back(done, total); }

  std::vector<Business> added;
  std::vector<std::string> logs;
  std::vector<std::pair<int64_t, int64_t>> progress;

 private:
  size_t stopAt_;
};

}  // namespace vnl::test
