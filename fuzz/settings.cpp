// The settings file (and the body of a posted language choice, which is read the same way): a
// record that reads must come back equal from the text the program writes for it.
#include "app/settings.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vnl;
  auto config = parseConfig(fuzz::text(data, size));
  if (!config.ok()) return 0;
  const std::string written = configFileText(*config);
  auto again = parseConfig(written);
  fuzz::check(again.ok(), "the written settings do not read");
  fuzz::check(*again == *config, "the settings changed through the file");
  fuzz::check(configFileText(*again) == written, "the settings are written differently the second time");
  return 0;
}
