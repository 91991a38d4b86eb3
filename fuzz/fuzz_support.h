// What every fuzz target shares: the input as text, and a check that stops the run with a
// message (assert() is compiled out of the optimised fuzz build).
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "alloc/allocation_peak.h"

namespace vnl::fuzz {

inline std::string_view text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Stops the run when ok is false; libFuzzer then keeps the input as a crash.
inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// Runs read and stops the run when it allocated more than 16 bytes per input byte plus 1 MiB at
// once: a reader's memory follows its input, however flat or repetitive the input is.
template <class F>
void checkMemory(size_t inputSize, F&& read, const char* what) {
  const size_t peak = alloc::peakDuring(std::forward<F>(read));
  if (peak <= 16 * inputSize + (size_t{1} << 20)) return;
  std::fprintf(stderr, "fuzz check failed: %s allocated %zu bytes at once for %zu input bytes\n", what, peak,
               inputSize);
  std::abort();
}

// The input cut in two at its first line feed: (before, after). Without one, all of it is first.
inline std::pair<std::string_view, std::string_view> splitLine(std::string_view s) {
  size_t nl = s.find('\n');
  if (nl == std::string_view::npos) return {s, {}};
  return {s.substr(0, nl), s.substr(nl + 1)};
}

// A folder of this process's own, removed at the end; in memory where the system has such a
// folder, as the program syncs the files it saves.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path shm = "/dev/shm";
    path_ = (fs::is_directory(shm) ? shm : fs::temp_directory_path()) /
            ("vnl-fuzz-" + name + "-" + std::to_string(getpid()));
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& p, std::string_view data) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  check(f.good(), "cannot write a scratch file");
}

}  // namespace vnl::fuzz
