#include "jobs/manager.h"

#include <algorithm>
#include <fstream>

#include "core/json_write.h"
#include "core/path_text.h"
#include "platform/durable_file.h"
#include "sources/catalogue.h"

namespace vnl {
namespace {

int64_t unixMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

ResultPtr makeResult(const Business& b) {
  return std::make_shared<const StoredResult>(StoredResult{b, businessJSON(b)});
}

void appendLogEntry(std::string& out, const LogEntry& e) {
  out += "{\"t\":";
  out += std::to_string(e.t);
  out += ",\"code\":";
  appendJSONString(out, e.code);
  if (!e.p.empty()) {
    out += ",\"p\":{";
    bool first = true;
    for (const auto& [k, v] : e.p) {
      if (!first) out += ',';
      first = false;
      appendJSONString(out, k);
      out += ':';
      if (const auto* s = std::get_if<std::string>(&v)) {
        appendJSONString(out, *s);
      } else {
        out += std::to_string(std::get<int64_t>(v));
      }
    }
    out += '}';
  }
  out += '}';
}

void appendTask(std::string& out, const TaskState& t) {
  out += "{\"source\":";
  appendJSONString(out, t.source);
  out += ",\"keyword\":";
  appendJSONString(out, t.keyword);
  out += ",\"loc\":";
  appendJSONString(out, t.loc);
  out += ",\"done\":" + std::to_string(t.done) + ",\"total\":" + std::to_string(t.total) + ",\"status\":";
  appendJSONString(out, t.status);
  out += '}';
}

// Appends a list as JSON, or null when it is empty (the page expects null for "nothing").
template <class T, class F>
void appendList(std::string& out, const std::vector<T>& items, F appendItem) {
  if (items.empty()) {
    out += "null";
    return;
  }
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    appendItem(out, items[i]);
  }
  out += ']';
}

// Suffixes under which a results file that was not loaded is kept aside before a save replaces it.
constexpr const char* kBadSuffix = ".bad";        // it does not parse
constexpr const char* kUnreadSuffix = ".unread";  // it could not be read, or the store changed first

// How many numbered names keepAside tries before it gives up.
constexpr int kAsideNames = 1000;

// The whole results file, or why there is none.
struct FileRead {
  enum Kind { missing, unreadable, read } kind;
  std::string text;
};

FileRead readResultsFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (in) {
    constexpr size_t kChunk = size_t{1} << 16;
    std::string text;
    for (;;) {
      size_t had = text.size();
      text.resize(had + kChunk);
      in.read(text.data() + had, static_cast<std::streamsize>(kChunk));
      text.resize(had + static_cast<size_t>(in.gcount()));
      if (!in) break;
    }
    // A read error sets bad; the end of the file only eof and fail.
    if (!in.bad()) return {FileRead::read, std::move(text)};
  }
  // Only a file that is not there at all means an empty start. One that exists, or whose existence
  // cannot even be checked, holds results nobody has seen.
  std::error_code ec;
  bool missing = std::filesystem::status(file, ec).type() == std::filesystem::file_type::not_found;
  return {missing ? FileRead::missing : FileRead::unreadable, {}};
}

// Renames file to file + suffix, or when that name is taken to file + suffix + "-2", "-3", …, so
// that an older kept-aside file is never replaced. A file that is gone needs no keeping aside.
std::error_code keepAside(const std::filesystem::path& file, const std::string& suffix) {
  std::error_code ec;
  for (int n = 1; n <= kAsideNames; ++n) {
    std::filesystem::path target = file;
    target += suffix;
    if (n > 1) target += "-" + std::to_string(n);
    ec = moveFileNoReplace(file, target);
    if (ec == std::errc::no_such_file_or_directory) return {};
    if (ec != std::errc::file_exists) return ec;
  }
  return ec;
}

}  // namespace

std::string normPhone(std::string_view phone) {
  std::string out;
  for (char c : phone) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

Manager::Manager(const std::filesystem::path& dataDir, ManagerOptions options)
    : savePath_(dataDir / "resultats.json"), options_([&] {
        if (!options.sourceLookup) options.sourceLookup = sourceByID;
        if (!options.newClient) options.newClient = [](std::chrono::nanoseconds d) { return NewClient(d); };
        return std::move(options);
      }()) {
  load();
  autosave_ = std::thread([this] { autosaveLoop(); });
}

Manager::~Manager() {
  Stop();
  {
    std::lock_guard lock(workerMu_);
    if (worker_.joinable()) worker_.join();
  }
  {
    std::lock_guard lock(autosaveMu_);
    stopAutosave_ = true;
  }
  autosaveCv_.notify_all();
  autosave_.join();
  save();
}

void Manager::load() {
  OldFile old = OldFile::none;
  switch (loadFile(false)) {
    case FileLoad::missing:
    case FileLoad::loaded:
    case FileLoad::storeChanged:  // not at start
      return;
    case FileLoad::unreadable:
      old = OldFile::unread;
      break;
    case FileLoad::unparsable:
      // Keep the user's results aside instead of letting the next save overwrite them; if that
      // fails now, the first save tries again before it writes.
      if (std::error_code failed = keepAside(savePath_, kBadSuffix); !failed) return;
      old = OldFile::unparsable;
      break;
  }
  std::lock_guard lock(mu_);
  oldFile_ = old;
}

// Reads the results file and loads it, unless the store has been changed since start: loading
// never mixes the file's results with others.
Manager::FileLoad Manager::loadFile(bool late) {
  FileRead file = readResultsFile(savePath_);
  if (file.kind == FileRead::missing) return FileLoad::missing;
  if (file.kind == FileRead::unreadable) return FileLoad::unreadable;
  auto parsed = parseBusinessArray(file.text);
  if (!parsed.ok()) return FileLoad::unparsable;
  auto changedSinceStart = [this] { return dirty_ || !results_.empty(); };
  {
    std::lock_guard lock(mu_);
    if (changedSinceStart()) return FileLoad::storeChanged;  // spares the serialising below
  }
  std::vector<ResultPtr> loaded;
  loaded.reserve(parsed->size());
  for (const auto& b : *parsed) loaded.push_back(makeResult(b));
  std::lock_guard lock(mu_);
  if (changedSinceStart()) return FileLoad::storeChanged;
  installLoaded(std::move(loaded), late);
  return FileLoad::loaded;
}

// Results loaded at start have rev 0: every page's first poll asks for everything. Loaded later, a
// page may already have polled the empty store and now asks only for what changed since, so each
// gets a new version, as if it had just been stored. Loading does not set dirty_.
void Manager::installLoaded(std::vector<ResultPtr> loaded, bool late) {
  for (auto& r : loaded) {
    size_t pos = results_.size();
    index_[r->business.key] = pos;
    if (std::string phone = normPhone(r->business.phone); !phone.empty()) phones_.insert(std::move(phone));
    results_.push_back(std::move(r));
    int64_t rev = 0;
    if (late) {
      rev = ++version_;
      byRev_.emplace(rev, pos);
    }
    rev_.push_back(rev);
  }
}

// Decides what happens to a results file that was not loaded before a save may replace it, and
// loads it now when it can be read and the store is still untouched. Returns the suffix to keep the
// file aside under, or nothing when the file may be replaced.
std::string Manager::settleOldFile() {
  OldFile old;
  {
    std::lock_guard lock(mu_);
    old = oldFile_;
  }
  if (old == OldFile::none) return {};
  if (old == OldFile::unparsable) return kBadSuffix;
  FileLoad result = loadFile(true);
  switch (result) {
    case FileLoad::unreadable:
    case FileLoad::storeChanged:
      return kUnreadSuffix;
    case FileLoad::unparsable:
    case FileLoad::missing:  // gone meanwhile: nothing left to protect
    case FileLoad::loaded:
      break;
  }
  std::lock_guard lock(mu_);
  oldFile_ = result == FileLoad::unparsable ? OldFile::unparsable : OldFile::none;
  return result == FileLoad::unparsable ? kBadSuffix : std::string();
}

void Manager::reportAsideFailure(const std::string& suffix, std::error_code ec) {
  std::string cause = suffix + ' ' + ec.category().name() + ' ' + std::to_string(ec.value());
  if (cause == loggedAsideFailure_) return;
  loggedAsideFailure_ = std::move(cause);
  if (!options_.programLog) return;
  options_.programLog("results not saved: cannot keep the earlier file " + pathUtf8(savePath_) + " aside as " +
                      pathUtf8(savePath_.filename()) + suffix + ": " + ec.message());
}

void Manager::autosaveLoop() {
  std::unique_lock lock(autosaveMu_);
  while (!stopAutosave_) {
    autosaveCv_.wait_for(lock, options_.autosavePeriod, [this] { return stopAutosave_; });
    if (stopAutosave_) break;
    lock.unlock();
    save();
    lock.lock();
  }
}

void Manager::save() {
  std::lock_guard saving(saveMu_);
  std::string asideSuffix = settleOldFile();
  if (!asideSuffix.empty()) {
    {
      std::lock_guard lock(mu_);
      if (!dirty_) return;
    }
    // Kept aside before the write, not after: while the file stays locked this fails at once,
    // with no whole write every few seconds.
    if (std::error_code ec = keepAside(savePath_, asideSuffix)) {
      reportAsideFailure(asideSuffix, ec);  // dirty_ stays set: a later save tries again
      return;
    }
    loggedAsideFailure_.clear();
    std::lock_guard lock(mu_);
    oldFile_ = OldFile::none;
  }
  std::vector<ResultPtr> snapshot;
  {
    std::lock_guard lock(mu_);
    if (!dirty_) return;
    snapshot = results_;
    dirty_ = false;
  }
  std::string text;
  if (snapshot.empty()) {
    text = "null";
  } else {
    size_t size = 2;
    for (const auto& r : snapshot) size += r->json.size() + 1;
    text.reserve(size);
    text += '[';
    for (size_t i = 0; i < snapshot.size(); ++i) {
      if (i > 0) text += ',';
      text += snapshot[i]->json;
    }
    text += ']';
  }
  std::filesystem::path tmp = savePath_;
  tmp += ".tmp";
  if (!writeFileSynced(tmp, text) || !replaceFileDurably(tmp, savePath_)) {
    // Nothing is lost yet: the results are in memory; try again at the next autosave.
    std::lock_guard lock(mu_);
    dirty_ = true;
  }
}

void Manager::log(const std::string& code, const LogParams& params) {
  LogEntry e{unixMillis(), code, params};
  std::lock_guard lock(mu_);
  logs_.push_back(std::move(e));
  if (logs_.size() > kLogKeep)
    logs_.erase(logs_.begin(), logs_.begin() + static_cast<long>(logs_.size() - kLogKeep));
  ++version_;
}

void Manager::setTask(size_t i, const std::string& status) {
  std::lock_guard lock(mu_);
  if (i < tasks_.size()) tasks_[i].status = status;
  ++version_;
}

void Manager::progress(size_t ti, int64_t done, int64_t total) {
  std::lock_guard lock(mu_);
  if (ti < tasks_.size()) {
    tasks_[ti].done = done;
    tasks_[ti].total = total;
  }
  ++version_;
}

bool Manager::add(const Context& ctx, bool dedupe, std::vector<size_t>& added, const Business& b) {
  if (ctx.done()) return false;
  std::string phone = normPhone(b.phone);
  ResultPtr r = makeResult(b);  // serialised outside the lock
  std::lock_guard lock(mu_);
  if (index_.count(b.key) != 0) return true;
  if (dedupe && !phone.empty() && phones_.count(phone) != 0) return true;
  if (!phone.empty()) phones_.insert(std::move(phone));
  size_t pos = results_.size();
  index_.emplace(b.key, pos);
  added.push_back(pos);
  results_.push_back(std::move(r));
  ++version_;
  rev_.push_back(version_);
  byRev_.emplace(version_, pos);
  dirty_ = true;
  return true;
}

Business Manager::resultAt(size_t pos) const {
  std::lock_guard lock(mu_);
  return pos < results_.size() ? results_[pos]->business : Business{};
}

void Manager::replaceResult(size_t pos, const Business& b) {
  ResultPtr r = makeResult(b);
  std::lock_guard lock(mu_);
  if (pos >= results_.size()) return;
  results_[pos] = std::move(r);
  if (rev_[pos] > 0) byRev_.erase(rev_[pos]);
  ++version_;
  rev_[pos] = version_;
  byRev_.emplace(version_, pos);
  dirty_ = true;
}

void Manager::Clear() {
  // The old contents are moved out and freed after the lock is released: freeing 100,000
  // listings takes longer than a poll should ever wait.
  std::vector<ResultPtr> results;
  std::unordered_map<std::string, size_t> index;
  std::unordered_set<std::string> phones;
  std::map<int64_t, size_t> byRev;
  {
    std::lock_guard lock(mu_);
    if (running_) return;
    results.swap(results_);
    index.swap(index_);
    phones.swap(phones_);
    byRev.swap(byRev_);
    rev_.clear();
    logs_.clear();
    tasks_.clear();
    dirty_ = true;
    ++version_;
    ++epoch_;
  }
}

std::string Manager::State(int64_t since) const {
  std::vector<std::pair<size_t, ResultPtr>> changed;
  std::vector<LogEntry> logs;
  std::vector<TaskState> tasks;
  int64_t version, epoch;
  size_t total;
  bool running;
  {
    std::lock_guard lock(mu_);
    if (since > version_) since = -1;
    if (since < 0) {
      changed.reserve(results_.size());
      for (size_t i = 0; i < results_.size(); ++i) changed.emplace_back(i, results_[i]);
    } else {
      // Only what changed after since: the rev-ordered map gives it without a scan of the store.
      for (auto it = byRev_.upper_bound(since); it != byRev_.end(); ++it) {
        changed.emplace_back(it->second, results_[it->second]);
      }
      std::sort(changed.begin(), changed.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    size_t firstLog = logs_.size() > kLogSend ? logs_.size() - kLogSend : 0;
    logs.assign(logs_.begin() + static_cast<long>(firstLog), logs_.end());
    tasks = tasks_;
    version = version_;
    epoch = epoch_;
    total = results_.size();
    running = running_;
  }
  std::string out = "{\"version\":" + std::to_string(version) +
                    ",\"running\":" + (running ? "true" : "false") + ",\"total\":" + std::to_string(total) +
                    ",\"epoch\":" + std::to_string(epoch) + ",\"changed\":";
  appendList(out, changed, [](std::string& o, const std::pair<size_t, ResultPtr>& c) {
    // {"i":N, then the listing's own members at the same level.
    o += "{\"i\":";
    o += std::to_string(c.first);
    o += ',';
    o.append(c.second->json, 1);
  });
  out += ",\"logs\":";
  appendList(out, logs, appendLogEntry);
  out += ",\"tasks\":";
  appendList(out, tasks, appendTask);
  out += '}';
  return out;
}

std::vector<ResultPtr> Manager::snapshotShared() const {
  std::lock_guard lock(mu_);
  return results_;
}

std::vector<Business> Manager::Snapshot() const {
  std::vector<ResultPtr> shared = snapshotShared();
  std::vector<Business> out;
  out.reserve(shared.size());
  for (const auto& r : shared) out.push_back(r->business);
  return out;
}

bool Manager::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

}  // namespace vnl
