#include <string>
#include <vector>

#include "app/app.h"
#include "app/quit_running.h"
#include "platform/environment.h"
#include "platform/heap.h"

int main(int argc, char** argv) {
  // The one command the program knows; any other arguments are ignored, as they always were.
  const std::vector<std::string> args = vnl::commandLineArgs(argc, argv);
  if (!args.empty() && args.front() == "quit-running") return vnl::quitRunningCommand(args);
  vnl::limitHeapRetention();
  return vnl::runApp();
}
