// One data folder, one running program: the folder lock, and the probe for a running instance.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_lock.h"

namespace vnl {

// True when an instance of this program answers on base ("http://127.0.0.1:47821"): GET
// base + "/api/info" within 2 s gives JSON with a non-empty text member "version".
bool alreadyRunning(const std::string& base);

// The lock file in the data folder.
inline constexpr const char* kLockFileName = "varnolist.lock";

// What the running instance records in its lock file: {"pid":…,"base":"…"}; base is empty until
// the server listens.
std::string lockRecord(long long pid, const std::string& base);

// The base address recorded in a lock file's text, when it is one this program writes
// ("http://127.0.0.1:<port>/"); empty otherwise. The file is outside input like any other: no
// other address is ever probed or opened in a window.
std::string recordedBase(std::string_view lockText);

struct FolderClaim {
  enum Kind {
    kOwn,       // this process holds the folder's lock (in lock)
    kUnlocked,  // no lock file can be made in the folder; nothing to share it with either
    kHandOver,  // another instance holds the folder and answers on base
    kBusy,      // another process holds the folder but no instance answered within the wait
  } kind = kBusy;
  std::unique_ptr<FileLock> lock;
  std::string base;
};

// Claims folder for this process: takes its lock, or finds the instance that holds it. While
// another process holds the lock without an answering address (it is starting, or ending and
// saving), tries again until wait has passed; a lock freed meanwhile is taken.
FolderClaim claimDataFolder(const std::filesystem::path& folder, std::chrono::milliseconds wait);

}  // namespace vnl
