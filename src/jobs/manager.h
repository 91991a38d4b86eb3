// The job manager: the result store with its de-duplication, the job's task rows and log lines,
// the change feed the page polls, saving and loading of the results file, and the job runner.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/business.h"
#include "core/source.h"
#include "core/stored_listing.h"
#include "dict/dictionary.h"
#include "fetch/client.h"
#include "fetch/context.h"
#include "jobs/job_request.h"
#include "jobs/text_index.h"

namespace vnl {

// One job log line: time in Unix milliseconds, a log code and its parameters.
struct LogEntry {
  int64_t t = 0;
  std::string code;
  LogParams p;
};

// One task row: a planned search and how it went.
struct TaskState {
  std::string source;  // the source's display name
  std::string keyword;
  std::string loc;
  int64_t done = 0;
  int64_t total = 0;
  std::string status;  // pending, running, done, error, blocked, skipped, stopped
};

// A stored listing with its JSON form, made once so that polls and saves only copy text.
// Immutable: a changed listing is a new one.
using ResultPtr = ListingRef;

// A state reply, taken under the manager's lock and written after it: the changed listings are
// held, not copied, so the first full feed of a large store is written at the speed of memory.
class StateReply {
 public:
  // Bytes of the whole text.
  size_t size() const;
  // Hands the text to write in pieces of a few hundred KiB; stops at the first false.
  bool writeTo(const std::function<bool(std::string_view)>& write) const;
  std::string text() const;

 private:
  friend class Manager;
  template <class Add>
  void emit(const Add& add) const;
  std::string head_;  // up to "changed":
  std::vector<std::pair<size_t, ResultPtr>> changed_;
  std::string tail_;  // from the member "logs" to the end
};

// The phone's ASCII digits in order; everything else dropped.
std::string normPhone(std::string_view phone);

// Stored log lines and the lines a poll returns.
inline constexpr size_t kLogKeep = 500;
inline constexpr size_t kLogSend = 200;

// The most searches one job may plan (sources x keywords x places, as planned). Far above any
// real job; a request beyond it is refused before anything is planned.
inline constexpr size_t kMaxPlannedSearches = 100'000;

struct ManagerOptions {
  std::chrono::milliseconds autosavePeriod{3000};
  // Finds a source by id; the catalogue in production, fakes in tests.
  std::function<Source*(std::string_view)> sourceLookup;
  // Makes the job's client for a pause between requests to one host.
  std::function<std::unique_ptr<Client>(std::chrono::nanoseconds)> newClient;
  // Writes one line to the program's log; the app passes its log file, unset writes nothing. Used
  // for what the user would otherwise never learn, such as results that cannot be saved.
  std::function<void(std::string_view)> programLog;
};

class TaskEmitter;

class Manager {
 public:
  // Loads the results file "resultats.json" of dataDir and starts the autosave task. Never fails:
  // a missing file gives an empty store; a file that does not parse is kept aside as
  // "resultats.json.bad" (see save() for the names) and the store starts empty. A file that is one
  // whole JSON array but holds elements that do not read as listings (a member of the wrong type,
  // an element that is not an object) loads every listing that reads; the file as it was is kept
  // aside as "resultats.json.bad", the count left out goes to the program log and to the job log
  // as "load_error" with n (the count) and file (the kept-aside name), and the store is marked
  // changed so that the next save writes what was read. A file that exists but cannot be read
  // (held open by another program, no permission) also starts an empty store, and is never
  // written over unread: see save().
  explicit Manager(const std::filesystem::path& dataDir, ManagerOptions options = {});
  // Stops a running job, waits for its worker and the autosave task, saves.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Plans a job and starts its worker. Errors: "already running", "nothing to search", "too many
  // searches (...)" beyond kMaxPlannedSearches, and "cannot start the job: ..." when the job's
  // client or worker cannot be made. On any error no job runs and the task rows stay as they were.
  Status Start(const Dictionary& dictionary, const JobRequest& request);
  // Cancels the running job, if any; returns at once.
  void Stop();
  bool Running() const;

  // Removes all results, log lines and task rows, unless a job runs (then nothing changes).
  void Clear();
  // The state reply as JSON text: what changed since the version the page last saw.
  std::string State(int64_t since) const;
  // The same reply, to be written piece by piece.
  StateReply stateReply(int64_t since) const;
  // All results in position order. The copy is made outside the lock.
  std::vector<Business> Snapshot() const;
  std::vector<ResultPtr> snapshotShared() const;

  // Writes the results file when something changed since the last save.
  //
  // A results file whose contents were not loaded is never written over. While the file found at
  // start could not be read, every save first reads it again: if that works and nothing was stored
  // or cleared meanwhile, its results are loaded as at start (polls receive them as new results).
  // Otherwise, before the first write, the old file is renamed: to "resultats.json.unread" when it
  // could not be read or the store changed first, to "resultats.json.bad" when it does not parse
  // or loaded only in part (then as at start, see the constructor).
  // A kept-aside file is never replaced: when the name is taken, "-2", "-3", … is appended. When
  // the rename fails nothing is written (the results stay marked as changed, for a later save) and
  // the failure goes once to the program log.
  void save();
  // Appends a job log line.
  void log(const std::string& code, const LogParams& params = {});
  // Sets the status of task row i.
  void setTask(size_t i, const std::string& status);

  // The result at pos (a copy), for the enrichment pass.
  Business resultAt(size_t pos) const;
  // Replaces the result at pos and marks it changed, so that the page receives it again. A
  // replacement with another key is found by its new key from then on.
  void replaceResult(size_t pos, const Business& b);

 private:
  friend class TaskEmitter;

  struct Plan {
    Source* src;
    std::string keyword;
    std::string loc;
  };

  bool add(const Context& ctx, bool dedupe, std::vector<size_t>& added, const Business& b);
  void progress(size_t ti, int64_t done, int64_t total);
  // Loading and saving of the results file, in manager.cpp.
  enum class FileLoad { missing, unreadable, unparsable, storeChanged, loaded, partlyLoaded };
  std::string_view keyAt(uint32_t ref) const { return results_[ref - 1]->key(); }  // caller holds mu_
  void load();
  FileLoad loadFile(bool late, size_t& leftOut);
  bool keepPartlyReadFileAside(size_t leftOut);
  void installLoaded(std::vector<ResultPtr> loaded, bool late);  // caller holds mu_
  std::string settleOldFile();
  void reportAsideFailure(const std::string& suffix, std::error_code ec);  // caller holds saveMu_
  // Writes line to the program log unless cause equals lastCause (the cause logged last time), so
  // a failure repeated by every autosave is told once; caller holds saveMu_.
  void logOncePerCause(std::string& lastCause, std::string cause, const std::string& line);
  void autosaveLoop();
  Result<std::vector<Plan>> planJob(const Dictionary& dictionary, const JobRequest& request) const;
  void runJob(std::vector<Plan> plans, Context ctx, JobRequest request, std::unique_ptr<Client> client);
  void runPlans(const std::vector<Plan>& plans, Context& ctx, const JobRequest& request, Client& client);
  Status runSearch(Context& ctx, Client& client, Source& src, const Query& query, TaskEmitter& out,
                   const JobRequest& request);
  void enrich(const Context& ctx, Client& client, Source& src, const std::vector<size_t>& added,
              const JobRequest& request);

  const std::filesystem::path savePath_;
  const ManagerOptions options_;

  mutable std::mutex mu_;  // guards every field below down to oldFile_
  std::vector<ResultPtr> results_;
  std::vector<int64_t> rev_;
  std::map<int64_t, size_t> byRev_;  // rev -> position, for every result with rev > 0
  TextIndex index_;                  // key -> position + 1
  TextSet phones_;
  std::vector<LogEntry> logs_;
  std::vector<TaskState> tasks_;
  bool running_ = false;
  std::optional<Context> cancel_;
  int64_t version_ = 0;
  int64_t epoch_ = 0;
  bool dirty_ = false;
  // A results file on disk that was not loaded and must not be written over: none, one that exists
  // but could not be read (each save reads it again first), or one that does not parse, or loaded
  // only in part, and could not be kept aside yet. No save clears dirty_ while the file is unread,
  // so !dirty_ then means that nothing was stored or cleared since start.
  enum class OldFile { none, unread, unparsable };
  OldFile oldFile_ = OldFile::none;

  // Serialises whole saves (snapshot, write, rename), so an older snapshot never overwrites a
  // newer file. Held across the file I/O, never together with the wait of a job. Also guards
  // loggedAsideFailure_ and loggedSaveFailure_.
  std::mutex saveMu_;
  // The last failure to keep the old file aside that went to the program log (suffix, error), so
  // that the autosave does not repeat it every few seconds.
  std::string loggedAsideFailure_;
  // The cause of the last failed save that went to the program log; cleared by a save that works.
  std::string loggedSaveFailure_;

  std::mutex workerMu_;  // guards worker_; held for a whole Start, so starts never overlap
  std::thread worker_;

  std::mutex autosaveMu_;  // guards stopAutosave_
  std::condition_variable autosaveCv_;
  bool stopAutosave_ = false;
  std::thread autosave_;
};

}  // namespace vnl
