#include "platform/termination.h"

#include <windows.h>

#include <utility>

namespace vnl {
namespace {

std::function<void()>& stored() {
  static std::function<void()> handler;
  return handler;
}

BOOL WINAPI onControl(DWORD) {
  // Runs on a thread the system creates; the handler ends the process itself.
  if (stored()) stored()();
  return TRUE;
}

}  // namespace

void onTerminationRequest(std::function<void()> handler) {
  stored() = std::move(handler);
  SetConsoleCtrlHandler(onControl, TRUE);
}

}  // namespace vnl
