#include "platform/linux/browser.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/window.h"

extern char** environ;

namespace vnl::posix {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

pid_t spawnProgram(const std::string& program, const std::vector<std::string>& args, bool searchPath) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The calling thread blocks SIGINT and SIGTERM (they are taken by a waiting thread), and a
  // child would keep that mask across exec; ignored dispositions would carry over as well.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return -1;
  int rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  }
  pid_t pid = -1;
  if (rc == 0) {
    rc = searchPath ? posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv.data(), environ)
                    : posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  }
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

void waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::optional<std::filesystem::path> findOnPath(const std::string& name, const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::vector<std::string> browserArgs(const std::string& address, const std::filesystem::path& profile) {
  return {"--app=" + address, "--user-data-dir=" + profile.string(), "--window-size=1440,920",
          "--no-first-run",   "--no-default-browser-check",          "--disable-features=Translate"};
}

std::filesystem::path profileFolder() {
  std::filesystem::path base;
  if (std::string xdg = env("XDG_CONFIG_HOME"); !xdg.empty()) {
    base = xdg;
  } else if (std::string home = env("HOME"); !home.empty()) {
    base = std::filesystem::path(home) / ".config";
  } else {
    base = std::filesystem::temp_directory_path();
  }
  return base / "Varnolist" / "window";
}

bool openWindow(const std::string& address, const WindowOptions& options) {
  std::error_code ec;
  std::filesystem::create_directories(options.profile, ec);
  for (const auto& name : kBrowserNames) {
    auto exe = findOnPath(name, options.path);
    if (!exe) continue;
    auto started = std::chrono::steady_clock::now();
    pid_t pid = spawnProgram(exe->string(), browserArgs(address, options.profile), false);
    if (pid < 0) continue;
    waitFor(pid);
    return std::chrono::steady_clock::now() - started > options.threshold;
  }
  pid_t pid = spawnProgram(options.fallback, {address}, true);
  if (pid >= 0) std::thread([pid] { waitFor(pid); }).detach();  // reap it, never wait for it
  return false;
}

}  // namespace vnl::posix

namespace vnl {

bool openAppWindow(const std::string& address) {
  posix::WindowOptions options;
  options.path = posix::env("PATH");
  options.profile = posix::profileFolder();
  return posix::openWindow(address, options);
}

}  // namespace vnl
