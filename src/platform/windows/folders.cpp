#include "platform/folders.h"

#include <windows.h>

#include <vector>

#include "platform/windows/wide.h"

namespace vnl {

std::filesystem::path exeDir() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return ".";
    if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n)).parent_path();
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::filesystem::path> userDataDir() {
  std::wstring local = win::envVar(L"LOCALAPPDATA");
  if (local.empty()) return std::nullopt;
  return std::filesystem::path(local);
}

std::optional<std::filesystem::path> earlierUserDataDir() { return std::nullopt; }

}  // namespace vnl
