#include "platform/termination.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace vnl {

void onTerminationRequest(std::function<void()> handler) {
  // Block the signals in this thread; threads created later inherit the mask, so only the
  // waiting thread below ever receives them, outside any signal-handler context.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, handler = std::move(handler)] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    handler();
  }).detach();
}

}  // namespace vnl
