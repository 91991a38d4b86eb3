// A memory line of a process's /proc status ("VmRSS", "VmHWM"), in MiB; 0 when it cannot be read.
#pragma once

#include <fstream>
#include <string>

namespace vnl::bench {

// process: "self" or a process id.
inline double statusMiB(const std::string& process, const std::string& field) {
  std::ifstream status("/proc/" + process + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024;
  }
  return 0;
}

}  // namespace vnl::bench
