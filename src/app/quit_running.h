// The command "quit-running": asks the instance that holds a data folder to end in its orderly
// way, as the page's quit does, and waits until it has. The installer runs it before it replaces
// the program, so that the results are saved and the executable is free.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vnl {

enum class QuitOutcome {
  kNotRunning,    // no instance holds the folder
  kQuit,          // an instance held it, was asked to quit and has released it
  kStillRunning,  // an instance still holds it when the wait is over
};

// Reads the lock file of dataFolder; while another process holds it, posts "/api/quit" to the
// address recorded there (once it answers) and waits for the lock to be released, at most wait.
// Creates nothing in the folder when no lock file is there.
QuitOutcome quitRunning(const std::filesystem::path& dataFolder, std::chrono::milliseconds wait);

// Posts "/api/quit" to base ("http://127.0.0.1:<port>/") as the program's own page does: the Host
// header names the recorded address, and nothing marks the request as cross-site. True when the
// instance answered 200.
bool postQuit(const std::string& base);

// How long the command waits for the instance to end.
inline constexpr std::chrono::seconds kQuitRunningWait{30};

// The command line "quit-running [folder]" (args[0] is "quit-running"): the data folder is the one
// of the program installed in folder, or of this executable when no folder is given. Exit code 0
// when no instance runs there (any more), 1 when one still runs after kQuitRunningWait, 2 for a
// command line it does not understand.
int quitRunningCommand(const std::vector<std::string>& args);

}  // namespace vnl
