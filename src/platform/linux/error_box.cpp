#include "platform/error_box.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/browser.h"

namespace vnl {

void showError(const std::string& text) {
  std::fprintf(stderr, "Varnolist: %s\n", text.c_str());
  std::fflush(stderr);
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) return;
  const char* path = std::getenv("PATH");
  auto zenity = posix::findOnPath("zenity", path ? path : "");
  if (!zenity) return;
  // zenity reads Pango markup in --text; --no-markup keeps the message literal.
  pid_t pid = posix::spawnProgram(zenity->string(),
                                  {"--error", "--title=Varnolist", "--no-markup", "--text=" + text}, false);
  if (pid >= 0) posix::waitFor(pid);
}

}  // namespace vnl
