#include "jobs/manager.h"

#include <algorithm>
#include <charconv>
#include <cstring>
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

ResultPtr makeResult(const Business& b) { return StoredListing::make(b); }

// Collects text into pieces of a few hundred KiB for a writer, so that a large file or reply is
// written at the speed of memory without ever being whole in memory.
class Pieces {
 public:
  explicit Pieces(const std::function<bool(std::string_view)>& write) : write_(write) {}
  bool add(std::string_view text) {
    if (failed_) return false;
    if (buf_.size() + text.size() > kPiece) {
      if (!flush()) return false;
      if (text.size() > kPiece) {  // a very long listing goes out as it is
        failed_ = !write_(text);
        return !failed_;
      }
    }
    buf_.append(text);
    return true;
  }
  bool flush() {
    if (!failed_ && !buf_.empty()) failed_ = !write_(buf_);
    buf_.clear();
    return !failed_;
  }

 private:
  static constexpr size_t kPiece = size_t{256} << 10;
  const std::function<bool(std::string_view)>& write_;
  std::string buf_;
  bool failed_ = false;
};

// The digits of a position.
std::string_view positionText(size_t pos, char (&buf)[24]) {
  auto r = std::to_chars(buf, buf + sizeof buf, pos);
  return {buf, static_cast<size_t>(r.ptr - buf)};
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

// The listings of a results file, or why there are none.
struct FileRead {
  enum Kind { missing, unreadable, unparsable, read } kind;
  std::vector<ResultPtr> listings;
  size_t leftOut = 0;  // elements of the file's array that did not read as listings
};

enum class OwnFormat { read, other, readError };

// Reads a file as the program writes it, listing by listing through a window of the file, so that
// the file's contents are never held twice: "null", or "[" and listings separated by ",", then "]"
// at the very end. Anything else is `other`, for the general reader.
OwnFormat readOwnFormat(std::istream& in, std::vector<ResultPtr>& out) {
  std::string buf(size_t{1} << 20, '\0');
  size_t begin = 0, end = 0;  // unread bytes of buf
  bool eof = false;
  // Moves what is unread to the front and reads more after it, growing the window when a single
  // listing fills it. False on a read error.
  auto refill = [&]() {
    if (begin > 0) {
      std::memmove(buf.data(), buf.data() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    if (end == buf.size()) buf.resize(buf.size() * 2);
    in.read(buf.data() + end, static_cast<std::streamsize>(buf.size() - end));
    end += static_cast<size_t>(in.gcount());
    if (in.bad()) return false;
    eof = in.eof();
    return true;
  };
  // The next n bytes, reading more as needed; shorter only at the end of the file.
  auto peek = [&](size_t n) -> std::optional<std::string_view> {
    while (end - begin < n && !eof) {
      if (!refill()) return std::nullopt;
    }
    return std::string_view(buf.data() + begin, std::min(n, end - begin));
  };
  auto atEnd = [&]() -> std::optional<bool> {
    auto rest = peek(1);
    if (!rest) return std::nullopt;
    return rest->empty();
  };

  auto first = peek(4);
  if (!first) return OwnFormat::readError;
  if (*first == "null") {
    begin += 4;
    auto done = atEnd();
    if (!done) return OwnFormat::readError;
    return *done ? OwnFormat::read : OwnFormat::other;
  }
  if (first->empty() || first->front() != '[') return OwnFormat::other;
  ++begin;
  for (bool firstListing = true;; firstListing = false) {
    auto next = peek(1);
    if (!next) return OwnFormat::readError;
    if (next->empty()) return OwnFormat::other;
    if (next->front() == ']' && !firstListing) {
      ++begin;
      auto done = atEnd();
      if (!done) return OwnFormat::readError;
      return *done ? OwnFormat::read : OwnFormat::other;
    }
    if (!firstListing) {
      if (next->front() != ',') return OwnFormat::other;
      ++begin;
    }
    for (;;) {
      size_t used = 0;
      ResultPtr listing;
      auto got = StoredListing::read(std::string_view(buf.data() + begin, end - begin), used, listing);
      if (got == StoredListing::Read::ok) {
        begin += used;
        out.push_back(std::move(listing));
        break;
      }
      if (got == StoredListing::Read::other || eof) return OwnFormat::other;
      if (!refill()) return OwnFormat::readError;
    }
  }
}

FileRead readResultsFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (in) {
    FileRead r{FileRead::read, {}};
    OwnFormat own = readOwnFormat(in, r.listings);
    if (own == OwnFormat::read) return r;
    if (own == OwnFormat::other) {
      // Written by hand, by another version, or damaged: the general reader decides, listing by
      // listing from the file again. One mistyped member costs its listing, not the file.
      r.listings.clear();
      in.clear();
      in.seekg(0);
      Status parsed = readBusinessArray(
          in, [&r](Business&& b) { r.listings.push_back(makeResult(b)); }, &r.leftOut);
      // A read error sets bad; the end of the file only eof and fail.
      if (!in.bad()) {
        if (parsed) return {FileRead::unparsable, {}};
        return r;
      }
    }
  }
  // Only a file that is not there at all means an empty start. One that exists, or whose existence
  // cannot even be checked, holds results nobody has seen.
  std::error_code ec;
  bool missing = std::filesystem::status(file, ec).type() == std::filesystem::file_type::not_found;
  return {missing ? FileRead::missing : FileRead::unreadable, {}};
}

// Renames file to file + suffix, or when that name is taken to file + suffix + "-2", "-3", …, so
// that an older kept-aside file is never replaced. A file that is gone needs no keeping aside.
// keptAs, when given, receives the name the file now has (left empty when it was gone).
std::error_code keepAside(const std::filesystem::path& file, const std::string& suffix,
                          std::filesystem::path* keptAs = nullptr) {
  std::error_code ec;
  for (int n = 1; n <= kAsideNames; ++n) {
    std::filesystem::path target = file;
    target += suffix;
    if (n > 1) target += "-" + std::to_string(n);
    ec = moveFileNoReplace(file, target);
    if (ec == std::errc::no_such_file_or_directory) return {};
    if (!ec && keptAs != nullptr) *keptAs = target;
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
  size_t leftOut = 0;
  switch (loadFile(false, leftOut)) {
    case FileLoad::missing:
    case FileLoad::loaded:
    case FileLoad::storeChanged:  // not at start
      return;
    case FileLoad::unreadable:
      old = OldFile::unread;
      break;
    case FileLoad::partlyLoaded:
      if (keepPartlyReadFileAside(leftOut)) return;
      old = OldFile::unparsable;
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
// never mixes the file's results with others. A file whose array holds elements that are not
// listings loads the rest; leftOut tells how many were left out.
Manager::FileLoad Manager::loadFile(bool late, size_t& leftOut) {
  FileRead file = readResultsFile(savePath_);
  if (file.kind == FileRead::missing) return FileLoad::missing;
  if (file.kind == FileRead::unreadable) return FileLoad::unreadable;
  if (file.kind == FileRead::unparsable) return FileLoad::unparsable;
  std::lock_guard lock(mu_);
  if (dirty_ || !results_.empty()) return FileLoad::storeChanged;
  installLoaded(std::move(file.listings), late);
  if (file.leftOut == 0) return FileLoad::loaded;
  leftOut = file.leftOut;
  // The store holds less than the file: once the file as it was is kept aside, the next save
  // writes what was read, so that the next start finds a file that reads whole.
  dirty_ = true;
  return FileLoad::partlyLoaded;
}

// Keeps a results file that loaded only in part aside as ".bad", whole, and tells the user how many
// listings were left out: in the program log and as a job log line. True when the file is kept
// aside (or gone); otherwise the first save tries again before it writes.
bool Manager::keepPartlyReadFileAside(size_t leftOut) {
  std::filesystem::path keptAs;
  const std::error_code failed = keepAside(savePath_, kBadSuffix, &keptAs);
  std::filesystem::path named = keptAs;
  if (named.empty()) {
    named = savePath_;
    named += kBadSuffix;
  }
  std::string line = pathUtf8(savePath_) + ": " + std::to_string(leftOut) +
                     (leftOut == 1 ? " listing does not read and was" : " listings do not read and were") +
                     " left out; ";
  if (failed) {
    line += "the file stays as it is until it can be kept aside as " + pathUtf8(named.filename()) + ": " +
            failed.message();
  } else if (keptAs.empty()) {
    line += "the file is gone";
  } else {
    line += "the file as it was is kept as " + pathUtf8(keptAs);
  }
  if (options_.programLog) options_.programLog(line);
  log("load_error", {{"n", static_cast<int64_t>(leftOut)}, {"file", pathUtf8(named.filename())}});
  return !failed;
}

// Results loaded at start have rev 0: every page's first poll asks for everything. Loaded later, a
// page may already have polled the empty store and now asks only for what changed since, so each
// gets a new version, as if it had just been stored. Loading does not set dirty_.
void Manager::installLoaded(std::vector<ResultPtr> loaded, bool late) {
  results_.reserve(loaded.size());
  rev_.reserve(loaded.size());
  const auto keyAt = [this](uint32_t ref) { return this->keyAt(ref); };
  for (auto& r : loaded) {
    size_t pos = results_.size();
    results_.push_back(std::move(r));
    // A key that the file holds twice is indexed once: only whether it is known matters.
    const std::string_view key = results_.back()->key();
    if (index_.find(key, keyAt) == 0) index_.add(key, static_cast<uint32_t>(pos + 1));
    if (std::string phone = normPhone(results_.back()->phone()); !phone.empty()) phones_.insert(phone);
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
  size_t leftOut = 0;
  FileLoad result = loadFile(true, leftOut);
  switch (result) {
    case FileLoad::unreadable:
    case FileLoad::storeChanged:
      return kUnreadSuffix;
    case FileLoad::partlyLoaded: {
      const bool keptAside = keepPartlyReadFileAside(leftOut);
      std::lock_guard lock(mu_);
      oldFile_ = keptAside ? OldFile::none : OldFile::unparsable;
      return keptAside ? std::string() : kBadSuffix;
    }
    case FileLoad::unparsable:
    case FileLoad::missing:  // gone meanwhile: nothing left to protect
    case FileLoad::loaded:
      break;
  }
  std::lock_guard lock(mu_);
  oldFile_ = result == FileLoad::unparsable ? OldFile::unparsable : OldFile::none;
  return result == FileLoad::unparsable ? kBadSuffix : std::string();
}

void Manager::logOncePerCause(std::string& lastCause, std::string cause, const std::string& line) {
  if (cause == lastCause) return;
  lastCause = std::move(cause);
  if (options_.programLog) options_.programLog(line);
}

void Manager::reportAsideFailure(const std::string& suffix, std::error_code ec) {
  logOncePerCause(loggedAsideFailure_, suffix + ' ' + ec.category().name() + ' ' + std::to_string(ec.value()),
                  "results not saved: cannot keep the earlier file " + pathUtf8(savePath_) + " aside as " +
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
  // The listings' own JSON texts, written as they are, a few hundred KiB at a time.
  const auto produce = [&snapshot](const FileAppend& append) {
    if (snapshot.empty()) return append("null");
    Pieces out(append);
    out.add("[");
    for (size_t i = 0; i < snapshot.size(); ++i) {
      if (i > 0) out.add(",");
      out.add(snapshot[i]->json());
    }
    out.add("]");
    return out.flush();
  };
  std::filesystem::path tmp = savePath_;
  tmp += ".tmp";
  std::error_code ec;
  if (!writeFileSynced(tmp, produce, &ec) || !replaceFileDurably(tmp, savePath_, &ec)) {
    // Nothing is lost yet: the results are in memory; try again at the next autosave. A partly
    // written temporary file goes, so that a full disk gets its space back (the program's log
    // lives there too). The user learns of it once per cause, not every few seconds.
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    {
      std::lock_guard lock(mu_);
      dirty_ = true;
    }
    std::string cause = ec ? ec.message() : "unknown error";
    logOncePerCause(loggedSaveFailure_, cause, "cannot save the results: " + cause);
    return;
  }
  loggedSaveFailure_.clear();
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
  if (index_.find(b.key, [this](uint32_t ref) { return keyAt(ref); }) != 0) return true;
  if (dedupe && !phone.empty() && phones_.contains(phone)) return true;
  if (!phone.empty()) phones_.insert(phone);
  size_t pos = results_.size();
  index_.add(b.key, static_cast<uint32_t>(pos + 1));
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
  return pos < results_.size() ? results_[pos]->business() : Business{};
}

void Manager::replaceResult(size_t pos, const Business& b) {
  ResultPtr r = makeResult(b);
  std::lock_guard lock(mu_);
  if (pos >= results_.size()) return;
  const auto keyAt = [this](uint32_t ref) { return this->keyAt(ref); };
  results_[pos] = std::move(r);
  if (index_.find(b.key, keyAt) == 0) index_.add(b.key, static_cast<uint32_t>(pos + 1));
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
  TextIndex index;
  TextSet phones;
  std::map<int64_t, size_t> byRev;
  {
    std::lock_guard lock(mu_);
    if (running_) return;
    results.swap(results_);
    std::swap(index, index_);
    std::swap(phones, phones_);
    byRev.swap(byRev_);
    rev_.clear();
    logs_.clear();
    tasks_.clear();
    dirty_ = true;
    ++version_;
    ++epoch_;
  }
}

std::string Manager::State(int64_t since) const { return stateReply(since).text(); }

StateReply Manager::stateReply(int64_t since) const {
  StateReply reply;
  std::vector<LogEntry> logs;
  std::vector<TaskState> tasks;
  int64_t version, epoch;
  size_t total;
  bool running;
  {
    std::lock_guard lock(mu_);
    if (since > version_) since = -1;
    if (since < 0) {
      reply.changed_.reserve(results_.size());
      for (size_t i = 0; i < results_.size(); ++i) reply.changed_.emplace_back(i, results_[i]);
    } else {
      // Only what changed after since: the rev-ordered map gives it without a scan of the store.
      for (auto it = byRev_.upper_bound(since); it != byRev_.end(); ++it) {
        reply.changed_.emplace_back(it->second, results_[it->second]);
      }
      std::sort(reply.changed_.begin(), reply.changed_.end(),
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
  reply.head_ = "{\"version\":" + std::to_string(version) + ",\"running\":" + (running ? "true" : "false") +
                ",\"total\":" + std::to_string(total) + ",\"epoch\":" + std::to_string(epoch) +
                ",\"changed\":";
  reply.tail_ = ",\"logs\":";
  appendList(reply.tail_, logs, appendLogEntry);
  reply.tail_ += ",\"tasks\":";
  appendList(reply.tail_, tasks, appendTask);
  reply.tail_ += '}';
  return reply;
}

// "changed" holds each listing as {"i":N, followed by the listing's own members at the same
// level: its JSON text without the opening brace.
size_t StateReply::size() const {
  size_t size = head_.size() + tail_.size();
  if (changed_.empty()) return size + 4;  // null
  size += 1 + changed_.size();            // brackets and commas
  char buf[24];
  for (const auto& [pos, r] : changed_) size += 6 + positionText(pos, buf).size() + r->json().size() - 1;
  return size;
}

template <class Add>
void StateReply::emit(const Add& add) const {
  add(head_);
  if (changed_.empty()) {
    add("null");
  } else {
    char buf[24];
    for (size_t k = 0; k < changed_.size(); ++k) {
      add(k == 0 ? "[{\"i\":" : ",{\"i\":");
      add(positionText(changed_[k].first, buf));
      add(",");
      add(changed_[k].second->json().substr(1));
    }
    add("]");
  }
  add(tail_);
}

bool StateReply::writeTo(const std::function<bool(std::string_view)>& write) const {
  Pieces out(write);
  emit([&out](std::string_view text) { out.add(text); });
  return out.flush();
}

std::string StateReply::text() const {
  std::string out;
  out.reserve(size());
  emit([&out](std::string_view text) { out.append(text); });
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
  for (const auto& r : shared) out.push_back(r->business());
  return out;
}

bool Manager::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

}  // namespace vnl
