// Environment values that name files, and the command line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vnl {

// The path held by the environment variable name, or nothing when it is unset or empty. On
// Windows the value is read in UTF-16, so any folder name survives.
std::optional<std::filesystem::path> envPath(const char* name);

// The command-line arguments after the program's name, as UTF-8. On Windows they are read from
// the UTF-16 command line (argv holds them in the ANSI code page, which cannot hold every folder
// name).
std::vector<std::string> commandLineArgs(int argc, char** argv);

}  // namespace vnl
