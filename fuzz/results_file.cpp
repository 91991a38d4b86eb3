// The results file, through the job manager as the program uses it: the input is the file found
// at start. It stays in place or is kept aside whole, and whatever loads must come back unchanged
// after a save and a fresh start, from a file that then loads whole.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/business.h"
#include "fuzz_support.h"
#include "jobs/manager.h"

namespace {

namespace fs = std::filesystem;

const fs::path& folder() {
  static const vnl::fuzz::ScratchFolder f("results");
  return f.path();
}

vnl::ManagerOptions options(std::vector<std::string>& logged) {
  vnl::ManagerOptions o;
  o.autosavePeriod = std::chrono::hours(1);  // saves happen only where this target asks
  o.programLog = [&logged](std::string_view line) { logged.emplace_back(line); };
  return o;
}

std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vnl;
  for (const auto& entry : fs::directory_iterator(folder())) fs::remove_all(entry.path());
  const std::string_view input = fuzz::text(data, size);
  // The reader holds one listing at a time, whatever the file's shape; what the store keeps of
  // what it loads is the store's own.
  fuzz::checkMemory(
      size,
      [&] {
        std::istringstream in{std::string(input)};
        size_t leftOut = 0;
        (void)readBusinessArray(
            in, [](Business&&) {}, &leftOut);
      },
      "results file reader");
  fuzz::writeFile(folder() / "resultats.json", input);
  std::vector<std::string> logged;
  std::vector<Business> loaded;
  {
    Manager first(folder(), options(logged));
    // Nothing is lost: the file stays where it was, or, when it does not parse or some of its
    // listings were left out, it is kept aside whole.
    const bool keptAside = fs::exists(folder() / "resultats.json.bad");
    fuzz::check(readFile(folder() / (keptAside ? "resultats.json.bad" : "resultats.json")) == input,
                "the file found at start is not kept whole");
    fuzz::check(keptAside || logged.empty(), "a listing left out of a file that stays in place");
    loaded = first.Snapshot();
    if (loaded.empty()) return 0;
    first.replaceResult(0, loaded[0]);  // a change, so that the save writes the file
    first.save();
    fuzz::check(!keptAside || readFile(folder() / "resultats.json.bad") == input,
                "a save changed the kept-aside file");
  }
  logged.clear();
  Manager second(folder(), options(logged));
  fuzz::check(logged.empty(), "a saved file does not load whole");
  const std::vector<Business> again = second.Snapshot();
  fuzz::check(again.size() == loaded.size(), "a different number of results after a save");
  for (size_t i = 0; i < loaded.size(); ++i) {
    fuzz::check(again[i] == loaded[i], "a result changed through a save");
  }
  return 0;
}
