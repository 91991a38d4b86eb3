// The files of web/, embedded into the executable at build time.
#pragma once

#include <string_view>
#include <vector>

namespace vnl {

struct WebFile {
  std::string_view name;  // file name under web/, e.g. "index.html"
  std::string_view data;
};

const std::vector<WebFile>& webFiles();

// The embedded file with that name, or nullptr.
inline const WebFile* webFile(std::string_view name) {
  for (const auto& f : webFiles()) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace vnl
