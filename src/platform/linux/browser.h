// Linux application window internals, open for tests: browser discovery on PATH, the argument
// list and the launch-and-wait step with an adjustable threshold; and the process start shared
// with the error box.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vnl::posix {

// Browser names tried in order on PATH.
inline const std::vector<std::string> kBrowserNames = {"microsoft-edge", "google-chrome", "chromium",
                                                       "chromium-browser"};

// The first executable file named name in the colon-separated folder list path.
std::optional<std::filesystem::path> findOnPath(const std::string& name, const std::string& path);

// Starts program with args (argv[0] is the program, args follow) in the current environment and
// returns its process id, or -1 when it does not start. With searchPath a program name without
// '/' is looked up on PATH. The child starts with no signal blocked and SIGINT and SIGTERM at
// their default actions, whatever the calling thread holds back for the orderly exit, so that
// logout and kill end it.
pid_t spawnProgram(const std::string& program, const std::vector<std::string>& args, bool searchPath);

// Waits until the process has ended and reaps it.
void waitFor(pid_t pid);

// "--app=<address>", "--user-data-dir=<profile>", "--window-size=1440,920", "--no-first-run",
// "--no-default-browser-check", "--disable-features=Translate".
std::vector<std::string> browserArgs(const std::string& address, const std::filesystem::path& profile);

// $XDG_CONFIG_HOME/Varnolist/window, else ~/.config/Varnolist/window.
std::filesystem::path profileFolder();

struct WindowOptions {
  std::string path;               // folder list searched for browsers (normally $PATH)
  std::filesystem::path profile;  // created when missing
  std::chrono::milliseconds threshold{5000};
  std::string fallback = "xdg-open";  // opens the address in the default browser
};

// Starts the first browser found, waits for it and reports whether it ran longer than the
// threshold. Without a browser that starts, runs the fallback without waiting and returns false.
bool openWindow(const std::string& address, const WindowOptions& options);

}  // namespace vnl::posix
