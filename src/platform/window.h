// The application window: the page shown in a Chromium-family browser in application mode.
#pragma once

#include <string>

namespace vnl {

// Starts the first supported browser in application mode on address, with a profile folder of
// the program's own, and blocks until that browser process ends. Returns true only when it
// started a browser itself and that process ran longer than 5 s (the user closed the window).
// Without a supported browser the address goes to the default browser, without waiting, and the
// result is false.
bool openAppWindow(const std::string& address);

}  // namespace vnl
