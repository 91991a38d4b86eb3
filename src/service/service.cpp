#include "service/service.h"

#include <thread>

namespace vnl {
namespace {

StatsSettings statsSettings(const Endpoints& e) {
  return StatsSettings{e.stats,
                       e.statsForm,
                       e.statsFormIdField,
                       e.statsFormVersionField,
                       e.statsFormCountryField,
                       e.statsFormLangField};
}

}  // namespace

MakerService::MakerService(const Endpoints& e, bool packaged)
    : update_(e.version, packaged),
      promotions_(e.promo, e.donate),
      counter_(e.counter),
      stats_(statsSettings(e)) {}

void MakerService::startTasks(std::chrono::seconds counterPeriod) {
  // The threads live as long as the process; the object they use does too (the program owns it
  // for its whole run and ends without destroying it).
  std::thread([this] { update_.checkForUpdate(); }).detach();
  std::thread([this] { promotions_.loadPromo(); }).detach();
  std::thread([this, counterPeriod] {
    for (;;) {
      counter_.loadCounter();
      std::this_thread::sleep_for(counterPeriod);
    }
  }).detach();
}

void MakerService::sendStatsInBackground(const std::filesystem::path& dir, const std::string& lang) {
  if (!statsOn()) return;
  std::thread([stats = stats_, dir, lang] { sendStats(stats, dir, lang); }).detach();
}

}  // namespace vnl
