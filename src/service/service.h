// The link to the maker's service as one object: the update check and service control, the
// promotions, the usage report and the user counter, each configured from the build's endpoints.
// An empty address switches its feature off, and then nothing is ever sent for it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "core/endpoints.h"
#include "service/counter.h"
#include "service/promo.h"
#include "service/stats.h"
#include "service/update.h"

namespace vnl {

class MakerService {
 public:
  // packaged: the program runs as a store package (no download is ever offered).
  MakerService(const Endpoints& e, bool packaged);

  UpdateCheck& update() { return update_; }
  Promotions& promotions() { return promotions_; }
  UserCounter& counter() { return counter_; }
  const StatsSettings& stats() const { return stats_; }

  // Whether a statistics endpoint is configured ("statsAvailable", "enabled").
  bool statsOn() const { return stats_.available(); }

  // Starts the start-up tasks, each on a thread of its own: the update and control check (once),
  // the promotions load (once), and the counter refresh (at once, then every counterPeriod).
  // The caller starts the start-up report itself (it depends on the user's answer).
  void startTasks(std::chrono::seconds counterPeriod = std::chrono::seconds(1800));

  // Sends one usage report in the background (see sendStats).
  void sendStatsInBackground(const std::filesystem::path& dir, const std::string& lang);

 private:
  UpdateCheck update_;
  Promotions promotions_;
  UserCounter counter_;
  const StatsSettings stats_;
};

}  // namespace vnl
