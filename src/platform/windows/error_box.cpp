#include "platform/error_box.h"

#include <windows.h>

#include "platform/windows/wide.h"

namespace vnl {

void showError(const std::string& text) {
  using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
  // Loaded on first use, so a failure to show the box never keeps the program from starting.
  static MessageBoxFn messageBox = [] {
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    return user32 ? reinterpret_cast<MessageBoxFn>(
                        reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")))
                  : nullptr;
  }();
  if (messageBox == nullptr) return;
  // A text with a NUL cannot be passed whole; the box then shows no message at all.
  std::wstring message = text.find('\0') == std::string::npos ? win::widen(text) : std::wstring();
  constexpr UINT kOkWithErrorIcon = 16;
  messageBox(nullptr, message.c_str(), L"Varnolist", kOkWithErrorIcon);
}

}  // namespace vnl
