#include "platform/error_box.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/browser.h"

extern char** environ;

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
  std::string program = zenity->string();
  std::string message = "--text=" + text;
  const char* argv[] = {program.c_str(), "--error",       "--title=Varnolist",
                        "--no-markup",   message.c_str(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return;
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace vnl
