#include "platform/environment.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

#include "platform/windows/wide.h"

namespace vnl {

std::optional<std::filesystem::path> envPath(const char* name) {
  std::wstring value = win::envVar(win::widen(name).c_str());
  if (value.empty()) return std::nullopt;
  return std::filesystem::path(value);
}

std::vector<std::string> commandLineArgs(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &n);
  if (words == nullptr) return args;
  for (int i = 1; i < n; ++i) args.push_back(win::narrow(words[i]));
  LocalFree(words);
  return args;
}

}  // namespace vnl
