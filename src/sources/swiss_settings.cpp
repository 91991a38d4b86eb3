#include "sources/swiss_settings.h"

#include <mutex>

namespace vnl {
namespace {

std::mutex gMu;  // guards gSettings
SwissSettings gSettings;

}  // namespace

void setSwissSettings(SwissSettings s) {
  std::lock_guard lock(gMu);
  gSettings = std::move(s);
}

SwissSettings swissSettings() {
  std::lock_guard lock(gMu);
  return gSettings;
}

}  // namespace vnl
