#include "jobs/manager.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/json_write.h"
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
  std::ifstream in(savePath_, std::ios::binary);
  if (!in) return;
  std::stringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return;
  auto parsed = parseBusinessArray(buf.str());
  bool ok = parsed.ok();
  if (!ok) {
    // Keep the user's results aside instead of letting the next save overwrite them.
    std::error_code ec;
    std::filesystem::rename(savePath_, std::filesystem::path(savePath_.string() + ".bad"), ec);
    return;
  }
  std::vector<ResultPtr> loaded;
  loaded.reserve(parsed->size());
  for (const auto& b : *parsed) loaded.push_back(makeResult(b));
  std::lock_guard lock(mu_);
  for (auto& r : loaded) {
    index_[r->business.key] = results_.size();
    if (std::string phone = normPhone(r->business.phone); !phone.empty()) phones_.insert(std::move(phone));
    results_.push_back(std::move(r));
    rev_.push_back(0);
  }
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
  std::filesystem::path tmp = savePath_.string() + ".tmp";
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
