// The results file, through the job manager as the program uses it: the input is the file found
// at start. Whatever loads must come back unchanged after a save and a fresh start.
#include <filesystem>

#include "fuzz_support.h"
#include "jobs/manager.h"

namespace {

namespace fs = std::filesystem;

const fs::path& folder() {
  static const vnl::fuzz::ScratchFolder f("results");
  return f.path();
}

vnl::ManagerOptions options() {
  vnl::ManagerOptions o;
  o.autosavePeriod = std::chrono::hours(1);  // saves happen only where this target asks
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vnl;
  for (const auto& entry : fs::directory_iterator(folder())) fs::remove_all(entry.path());
  fuzz::writeFile(folder() / "resultats.json", fuzz::text(data, size));
  std::vector<Business> loaded;
  {
    Manager first(folder(), options());
    loaded = first.Snapshot();
    if (loaded.empty()) return 0;
    first.replaceResult(0, loaded[0]);  // a change, so that the save writes the file
    first.save();
  }
  Manager second(folder(), options());
  const std::vector<Business> again = second.Snapshot();
  fuzz::check(again.size() == loaded.size(), "a different number of results after a save");
  for (size_t i = 0; i < loaded.size(); ++i) {
    fuzz::check(again[i] == loaded[i], "a result changed through a save");
  }
  return 0;
}
