#include "app/app.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/data_folder.h"
#include "app/instance.h"
#include "app/log.h"
#include "app/proxy_choice.h"
#include "app/server.h"
#include "app/settings.h"
#include "app/web_files.h"
#include "build_settings.h"
#include "core/endpoints.h"
#include "core/path_text.h"
#include "core/texts.h"
#include "dict/dictionary.h"
#include "fetch/own_address.h"
#include "fetch/transport.h"
#include "jobs/manager.h"
#include "platform/environment.h"
#include "platform/error_box.h"
#include "platform/folders.h"
#include "platform/listen_socket.h"
#include "platform/termination.h"
#include "platform/window.h"
#include "service/service.h"

namespace vnl {
namespace {

constexpr int kPreferredPort = 47821;
constexpr const char* kPreferredBase = "http://127.0.0.1:47821";
// Tried in order when the preferred port is held by another program, before any free port: the
// page's origin, and with it what the browser keeps for it (the form), then stays the same from
// start to start.
constexpr int kFirstFallbackPort = 47822;
constexpr int kLastFallbackPort = 47831;
constexpr auto kIdleCheckPeriod = std::chrono::seconds(30);
constexpr auto kCloseWait = std::chrono::milliseconds(300);
// How long a second start waits for the instance that holds the data folder to answer (it may be
// loading a large results file before it listens, or saving on its way out).
constexpr auto kFolderClaimWait = std::chrono::seconds(10);

int fatal(const std::string& text) {
  logLine(text);
  showError(text);
  return 1;
}

// The orderly end shared by window close, idle, quit and termination requests: stop the job, wait,
// save, exit 0. Only the first caller proceeds; later callers wait for the process to end.
[[noreturn]] void orderlyExit(Manager& manager, std::chrono::milliseconds wait) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  manager.Stop();
  std::this_thread::sleep_for(wait);
  manager.save();
  flushLog();
  // Other threads (server, window) are still running; end without running static destructors
  // under their feet.
  std::_Exit(0);
}

bool noBrowser() {
  const char* v = std::getenv("VNL_NO_BROWSER");
  return v != nullptr && *v != '\0';
}

}  // namespace

int runApp() {
  // First of all, before any thread exists, so that every later thread inherits the blocked
  // signals. Until the orderly exit is ready, a termination request simply ends the process.
  static std::atomic<std::function<void(std::chrono::milliseconds)>*> shutdownReady{nullptr};
  onTerminationRequest([] {
    if (auto* shutdown = shutdownReady.load()) (*shutdown)(kCloseWait);
    std::_Exit(0);
  });
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (auto file = envPath("VNL_ENDPOINTS")) {
    if (Status s = loadEndpointsFile(*file)) return fatal("endpoints: " + s->message());
  }

  const std::filesystem::path dataDir = appDir();
  // Before anything in the folder is read or written: two instances on one folder would load,
  // autosave and replace the same results file, losing each other's updates.
  static FolderClaim folder = claimDataFolder(dataDir, kFolderClaimWait);
  switch (folder.kind) {
    case FolderClaim::kHandOver:
      if (!noBrowser()) openAppWindow(folder.base);
      return 0;
    case FolderClaim::kBusy:
      return fatal(
          "Another Varnolist is using the data folder " + pathUtf8(dataDir) +
          " but does not answer. Close it (or end it in the task manager), then start Varnolist again.");
    case FolderClaim::kOwn:
      folder.lock->record(lockRecord(currentProcessId(), ""));
      break;
    case FolderClaim::kUnlocked:
      break;
  }
  openLog(dataDir);
  if (folder.kind == FolderClaim::kUnlocked) {
    logLine("lock: no lock file can be made in " + pathUtf8(dataDir) + "; running without one");
  }

  static Settings settings(dataDir / "config.json");
  settings.load();
  // Every outside request from here on goes the way the user chose; a job keeps the choice it
  // started with, the maker's requests take the current one each time.
  setProxyRouterSource([] { return proxyRouterFor(settings.snapshot()); });

  auto texts = Texts::parse(webFile("i18n.json")->data);
  if (!texts.ok()) return fatal("i18n: " + texts.error().message());
  static const Texts catalogue = std::move(texts).value();

  static const Dictionary dictionary =
      loadDictionary(webFile("keywords.json")->data, dataDir / "motscles.json");
  setProcessDictionary(&dictionary);

  ManagerOptions managerOptions;
  managerOptions.programLog = logLine;
  static Manager manager(dataDir, std::move(managerOptions));

  static MakerService service(endpoints(), packaged(exeDir(), build::kStoreBuild));
  static AppContext ctx(dataDir, settings, catalogue, dictionary, manager, service);
  ctx.shutdown = [](std::chrono::milliseconds wait) { orderlyExit(manager, wait); };
  ctx.donRemind.store(settings.startSession(unixNow()));

  shutdownReady.store(&ctx.shutdown);

  static httplib::Server server;
  setupServer(server, ctx);
  server.set_socket_options([](socket_t s) { exclusiveListenOptions(static_cast<std::uintptr_t>(s)); });

  int port = kPreferredPort;
  if (!server.bind_to_port("127.0.0.1", kPreferredPort)) {
    if (alreadyRunning(kPreferredBase)) {
      if (!noBrowser()) openAppWindow(std::string(kPreferredBase) + "/");
      return 0;
    }
    port = -1;
    for (int p = kFirstFallbackPort; p <= kLastFallbackPort && port < 0; ++p) {
      if (server.bind_to_port("127.0.0.1", p)) port = p;
    }
    if (port < 0) port = server.bind_to_any_port("127.0.0.1");
    if (port < 0) return fatal(std::string("listen tcp 127.0.0.1:0: ") + std::strerror(errno));
  }
  // Before the server or any job runs: no request of ours may come back to this port, whatever
  // address a listing's web site or its redirects name.
  setOwnListenPort(port);
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  // A second start on this folder hands over to this address.
  if (folder.lock) folder.lock->record(lockRecord(currentProcessId(), base));
  logLine(std::string(kAppName) + " " + kAppVersion + " listening on " + base);

  // The maker's service: update and control check, promotions, user counter, and the start-up
  // usage report when the user has agreed to it.
  service.startTasks();
  if (Config c = settings.snapshot(); c.stats == "yes") service.sendStatsInBackground(dataDir, c.lang);

  ctx.lastRequest.store(unixNow());
  std::thread([] {
    server.listen_after_bind();
    // The server only returns on failure: the program cannot go on without it.
    std::_Exit(fatal("http: the local server stopped unexpectedly"));
  }).detach();

  if (noBrowser()) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }

  std::thread([base] {
    if (openAppWindow(base)) ctx.shutdown(kCloseWait);
  }).detach();

  for (;;) {
    std::this_thread::sleep_for(kIdleCheckPeriod);
    if (idleExpired(unixNow(), ctx.lastRequest.load()) && !manager.Running()) ctx.shutdown(kCloseWait);
  }
}

}  // namespace vnl
