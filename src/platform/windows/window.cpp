#include "platform/window.h"

#include <windows.h>

#include <vector>

#include "platform/windows/wide.h"

namespace vnl {
namespace {

constexpr ULONGLONG kClosedByUserAfterMs = 5000;

// Quotes one argument so that the C runtime's command-line parser gives it back unchanged.
std::wstring quoteArg(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::vector<std::wstring> candidates() {
  std::vector<std::wstring> out;
  for (const wchar_t* var : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
    std::wstring base = win::envVar(var);
    if (base.empty()) continue;
    out.push_back(base + L"\\Microsoft\\Edge\\Application\\msedge.exe");
    out.push_back(base + L"\\Google\\Chrome\\Application\\chrome.exe");
  }
  return out;
}

bool isFile(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

bool openAppWindow(const std::string& address) {
  std::wstring url = win::widen(address);
  std::wstring profile = win::envVar(L"LOCALAPPDATA") + L"\\Varnolist\\window";
  for (const std::wstring& exe : candidates()) {
    if (!isFile(exe)) continue;
    std::wstring cmd = quoteArg(exe) + L" " + quoteArg(L"--app=" + url) + L" " +
                       quoteArg(L"--user-data-dir=" + profile) +
                       L" --window-size=1440,920 --no-first-run --no-default-browser-check"
                       L" --disable-features=Translate";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      continue;
    }
    ULONGLONG started = GetTickCount64();
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return GetTickCount64() - started > kClosedByUserAfterMs;
  }
  // No supported browser: the user's default handler for web addresses, without waiting.
  std::wstring cmd = L"rundll32 url.dll,FileProtocolHandler " + url;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  return false;
}

}  // namespace vnl
