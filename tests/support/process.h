// Runs a program as a child process for end-to-end tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vnl::test {

class Process {
 public:
  // Starts program with the given extra environment variables (added to this process's
  // environment), in folder cwd, with standard error captured to a file in cwd.
  Process(const std::filesystem::path& program, const std::map<std::string, std::string>& env,
          const std::filesystem::path& cwd);
  // The same with arguments after the program name. Standard output goes to a file in cwd too,
  // so that nothing the child leaves running (Wine's server, say) holds the test's own output.
  Process(const std::filesystem::path& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env, const std::filesystem::path& cwd);
  ~Process();  // kills the child if it still runs

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }
  // Waits for the exit; the exit code, or -1 on time-out (the child keeps running) or a signal.
  int wait(std::chrono::milliseconds timeout);
  std::string stderrText() const;
  std::string stdoutText() const;
  // Sends a signal to the child.
  void signal(int sig);

 private:
  int pid_ = -1;
  bool exited_ = false;
  std::filesystem::path stderrFile_;
  std::filesystem::path stdoutFile_;
};

}  // namespace vnl::test
