#include "app/quit_running.h"

#include <curl/curl.h>

#include <cstdio>
#include <system_error>
#include <thread>

#include "app/data_folder.h"
#include "app/instance.h"
#include "core/path_text.h"
#include "platform/file_lock.h"
#include "platform/folders.h"

namespace vnl {
namespace {

constexpr auto kPollPause = std::chrono::milliseconds(100);
// Nothing this program writes into its lock file is longer than this.
constexpr size_t kLockTextLimit = 4096;

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

}  // namespace

bool postQuit(const std::string& base) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  const std::string url = base + "api/quit";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return rc == CURLE_OK && status == 200;
}

QuitOutcome quitRunning(const std::filesystem::path& dataFolder, std::chrono::milliseconds wait) {
  const std::filesystem::path file = dataFolder / kLockFileName;
  std::error_code ec;
  // Taking the lock would create the file; without one no instance can hold the folder.
  if (!std::filesystem::exists(file, ec)) return QuitOutcome::kNotRunning;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  bool asked = false;
  for (;;) {
    {
      std::unique_ptr<FileLock> lock;  // released again at once: this process only looks
      switch (FileLock::tryTake(file, lock)) {
        case FileLock::Outcome::kTaken:
          return asked ? QuitOutcome::kQuit : QuitOutcome::kNotRunning;
        case FileLock::Outcome::kNoAccess:
          return QuitOutcome::kNotRunning;
        case FileLock::Outcome::kHeld:
          break;
      }
    }
    // The holder records its address once it listens; until then (or while the request fails)
    // keep looking. Once it has accepted the quit it saves and ends by itself.
    if (!asked) {
      if (auto text = readLockedFile(file, kLockTextLimit)) {
        const std::string base = recordedBase(*text);
        asked = !base.empty() && postQuit(base);
      }
    }
    if (std::chrono::steady_clock::now() + kPollPause > deadline) return QuitOutcome::kStillRunning;
    std::this_thread::sleep_for(kPollPause);
  }
}

int quitRunningCommand(const std::vector<std::string>& args) {
  if (args.size() > 2) {
    std::fputs("usage: Varnolist quit-running [folder]\n", stderr);
    return 2;
  }
  std::filesystem::path dataFolder;
  if (args.size() == 2) {
    const std::filesystem::path installed = utf8Path(args[1]);
    std::error_code ec;
    // Nothing runs from a folder that does not exist; choosing a data folder for it would create
    // the per-user one.
    if (!std::filesystem::is_directory(installed, ec)) return 0;
    dataFolder = dataFolderFor(installed);
  } else {
    dataFolder = appDir();
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  switch (quitRunning(dataFolder, kQuitRunningWait)) {
    case QuitOutcome::kNotRunning:
    case QuitOutcome::kQuit:
      return 0;
    case QuitOutcome::kStillRunning:
      break;
  }
  std::fprintf(stderr, "Varnolist is still running in %s after %d s\n", pathUtf8(dataFolder).c_str(),
               static_cast<int>(kQuitRunningWait.count()));
  return 1;
}

}  // namespace vnl
