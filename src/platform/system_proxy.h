// The proxy the user's system is set up for, where the system keeps such a setting for all
// programs (Windows' Internet settings). Linux has no such setting: there the usual environment
// variables serve, which the caller reads itself.
#pragma once

#include <optional>
#include <string>

namespace vnl {

struct UserProxyConfig {
  bool autoDetect = false;    // find a configuration script on the network (WPAD)
  std::string autoConfigURL;  // the address of a configuration script
  std::string proxy;          // a fixed proxy: "host:port" or "http=host:port;https=host:port"
  std::string bypass;         // addresses that go direct: "<local>;*.example.com"
};

// The current user's proxy settings (WinHTTP's WinHttpGetIEProxyConfigForCurrentUser). Nothing
// when they cannot be read, and always nothing on Linux.
std::optional<UserProxyConfig> userProxyConfig();

// The proxy list the automatic configuration gives for url (WinHttpGetProxyForUrl, with the
// script at autoConfigURL and/or automatic detection): "host:port" entries separated by ";", or
// empty text for a direct connection. Nothing when no script is found or it cannot be run, and
// always nothing on Linux. May take seconds (the detection asks the network).
std::optional<std::string> proxyForURL(const std::string& url, bool autoDetect,
                                       const std::string& autoConfigURL);

}  // namespace vnl
