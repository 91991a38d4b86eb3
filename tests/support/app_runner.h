// The real executable for end-to-end tests: installed in a fresh folder, started without a window
// and with the outside services pointed at local fake sites, driven through its HTTP API.
//
// Only one instance runs at a time across all test processes (a lock file serialises them), so
// every instance gets the preferred port 47821 and no test hands over to another test's instance.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "support/process.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"

namespace vnl::test {

// Holds the machine-wide lock of end-to-end runs while it lives.
class ExclusiveRun {
 public:
  ExclusiveRun();
  ~ExclusiveRun();
  ExclusiveRun(const ExclusiveRun&) = delete;
  ExclusiveRun& operator=(const ExclusiveRun&) = delete;

 private:
  int fd_ = -1;
};

// Copies the built executable into dir and returns its path.
std::filesystem::path installApp(const TempDir& dir);

// Waits for the start-up line "Varnolist 1.9.1 listening on http://127.0.0.1:PORT/" in the log of
// dir, at or after byte offset from (a later start's line, in a log that is appended to), and
// returns the port, or 0 after the time-out.
int waitForListening(const std::filesystem::path& dir, std::chrono::milliseconds timeout, size_t from = 0);
inline int waitForListening(const TempDir& dir, std::chrono::milliseconds timeout) {
  return waitForListening(dir.path(), timeout);
}

class AppRunner {
 public:
  // Starts the executable with VNL_NO_BROWSER set and, when endpoints is not null, a file of
  // service addresses named by VNL_ENDPOINTS. Fails the current test when it does not come up.
  explicit AppRunner(const nlohmann::json& endpoints = nullptr);
  // The same, with files written into the program's folder before it starts (name -> content),
  // for example a results file to load, and extra environment variables (name -> value).
  AppRunner(const nlohmann::json& endpoints, const std::map<std::string, std::string>& files,
            const std::map<std::string, std::string>& env = {});
  // Ends the program through the quit route (or kills it).
  ~AppRunner();

  int port() const { return port_; }
  int pid() const { return process_ ? process_->pid() : -1; }
  const TempDir& folder() const { return dir_; }
  bool up() const { return port_ > 0; }

  RawReply get(const std::string& path);
  RawReply post(const std::string& path, const std::string& body = "");

  // Posts a start request and polls the state route, as the page does, until the job has ended.
  // Returns the last state (with since -1: every result) or null when the job did not end in
  // time. Each poll's reply is checked to be well-formed.
  nlohmann::json runJob(const nlohmann::json& request,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // Ends the program through the quit route and returns its exit code.
  int quit();
  // Waits for the program to end by itself (something else asked it to quit) and returns its exit
  // code, or -1 when it still runs after the time-out.
  int waitExit(std::chrono::milliseconds timeout);

 private:
  ExclusiveRun lock_;
  TempDir dir_;
  std::unique_ptr<Process> process_;
  int port_ = 0;
};

}  // namespace vnl::test
