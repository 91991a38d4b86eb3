#include "platform/system_proxy.h"

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <mutex>

#include "platform/windows/wide.h"

namespace vnl {
namespace {

// Takes a string that WinHTTP allocated: its text, and the memory freed.
std::string take(LPWSTR s) {
  if (s == nullptr) return {};
  std::string out = win::narrow(s);
  GlobalFree(s);
  return out;
}

// One WinHTTP session for every look-up of the run; WinHTTP keeps its script cache in it.
HINTERNET lookupSession() {
  static std::once_flag once;
  static HINTERNET session = nullptr;
  std::call_once(once, [] {
    session = WinHttpOpen(L"Varnolist", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  });
  return session;
}

}  // namespace

std::optional<UserProxyConfig> userProxyConfig() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG c{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&c)) return std::nullopt;
  UserProxyConfig out;
  out.autoDetect = c.fAutoDetect != FALSE;
  out.autoConfigURL = take(c.lpszAutoConfigUrl);
  out.proxy = take(c.lpszProxy);
  out.bypass = take(c.lpszProxyBypass);
  return out;
}

std::optional<std::string> proxyForURL(const std::string& url, bool autoDetect,
                                       const std::string& autoConfigURL) {
  HINTERNET session = lookupSession();
  if (session == nullptr || (!autoDetect && autoConfigURL.empty())) return std::nullopt;
  const std::wstring script = win::widen(autoConfigURL);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (!script.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script.c_str();
  }
  if (autoDetect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  // A script behind the user's own sign-on is fetched with it.
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  if (!WinHttpGetProxyForUrl(session, win::widen(url).c_str(), &options, &info)) return std::nullopt;
  std::string list = take(info.lpszProxy);
  take(info.lpszProxyBypass);
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return std::string();
  return list;
}

}  // namespace vnl
