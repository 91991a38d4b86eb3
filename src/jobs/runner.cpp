// Planning a job and running its searches one after another on a worker of its own.
#include <algorithm>
#include <unordered_set>

#include "core/text.h"
#include "dict/fold.h"
#include "jobs/manager.h"
#include "sources/swiss_settings.h"

namespace vnl {

// The sink of one task: stores the listings through the manager and remembers which it stored.
class TaskEmitter : public Emitter {
 public:
  TaskEmitter(Manager& m, size_t ti, Context ctx, bool dedupe)
      : m_(m), ti_(ti), ctx_(std::move(ctx)), dedupe_(dedupe) {}

  bool Add(const Business& b) override { return m_.add(ctx_, dedupe_, added, b); }
  void Log(const std::string& code, const LogParams& params) override { m_.log(code, params); }
  void Progress(int64_t done, int64_t total) override { m_.progress(ti_, done, total); }

  std::vector<size_t> added;  // positions stored by this task, in order

 private:
  Manager& m_;
  size_t ti_;
  Context ctx_;
  bool dedupe_;
};

namespace {

constexpr std::chrono::milliseconds kMinDelay{300};
// Larger pauses are taken as this one (a day): nanosecond arithmetic on the request's raw value
// could overflow, and no pause longer than a day makes sense.
constexpr std::chrono::milliseconds kMaxDelay{86'400'000};
constexpr int kFailuresBeforeSkip = 3;

Error tooManySearches() {
  return Error::failed("too many searches (more than " + std::to_string(kMaxPlannedSearches) + ")");
}

}  // namespace

Status Manager::Start(const Dictionary& dictionary, const JobRequest& request) {
  // One start at a time: between planning and setting running_ the lock is released to create the
  // client, and a second start must not slip in there.
  std::lock_guard starting(workerMu_);
  {
    std::lock_guard lock(mu_);
    if (running_) return Error::failed("already running");
  }
  Result<std::vector<Plan>> planned = planJob(dictionary, request);
  if (!planned) return planned.error();
  std::vector<Plan> plans = std::move(planned).value();

  auto delay =
      std::chrono::nanoseconds(std::clamp(std::chrono::milliseconds(request.delayMs), kMinDelay, kMaxDelay));
  std::unique_ptr<Client> client;
  try {
    client = options_.newClient(delay);
  } catch (const std::exception& e) {
    return Error::failed(std::string("cannot start the job: ") + e.what());
  }
  if (!client) return Error::failed("cannot start the job: no HTTP client");

  // The previous worker has cleared running_ and is at most finishing its final save.
  if (worker_.joinable()) worker_.join();

  Context ctx;
  std::vector<TaskState> previousTasks;
  {
    std::lock_guard lock(mu_);
    if (running_) return Error::failed("already running");
    previousTasks.swap(tasks_);
    for (const auto& p : plans) tasks_.push_back({p.src->Name(), p.keyword, p.loc, 0, 0, "pending"});
    cancel_ = ctx;
    running_ = true;
    ++version_;
  }
  setSwissSettings({std::string(trimSpace(request.searchChKey)), request.keepNoPromo});
  try {
    worker_ =
        std::thread([this, plans = std::move(plans), ctx, request, client = std::move(client)]() mutable {
          runJob(std::move(plans), std::move(ctx), std::move(request), std::move(client));
        });
  } catch (const std::exception& e) {
    // No worker: put everything back as it was, so the manager stays usable.
    std::lock_guard lock(mu_);
    tasks_.swap(previousTasks);
    cancel_.reset();
    running_ = false;
    ++version_;
    return Error::failed(std::string("cannot start the job: ") + e.what());
  }
  return {};
}

Result<std::vector<Manager::Plan>> Manager::planJob(const Dictionary& dictionary,
                                                    const JobRequest& request) const {
  std::vector<std::string> locations;
  for (const auto& loc : request.locations) locations.emplace_back(trimSpace(loc));
  if (locations.empty()) locations.emplace_back();

  // The keywords a source of one language searches: trimmed, translated on request, the first of
  // those equal when lower-cased. Worked out once per language, not once per source: a request
  // may name the same source or language thousands of times.
  std::unordered_map<std::string, std::vector<std::string>> byLang;
  auto keywordsFor = [&](const std::string& lang) -> const std::vector<std::string>& {
    const std::string key = request.translate ? lang : std::string();
    auto [it, fresh] = byLang.try_emplace(key);
    if (!fresh) return it->second;
    std::unordered_set<std::string> seen;
    for (const auto& raw : request.keywords) {
      std::string keyword(trimSpace(raw));
      if (keyword.empty()) continue;
      if (request.translate) keyword = dictionary.Translate(keyword, lang);
      if (seen.insert(lowerCase(keyword)).second) it->second.push_back(std::move(keyword));
    }
    return it->second;
  };

  // Counted before anything is planned, so an absurd request costs neither memory nor time.
  std::vector<std::pair<Source*, const std::vector<std::string>*>> sources;
  size_t count = 0;
  for (const auto& id : request.sources) {
    Source* src = options_.sourceLookup(id);
    if (src == nullptr) continue;
    const std::vector<std::string>& keywords = keywordsFor(src->Lang());
    sources.emplace_back(src, &keywords);
    if (keywords.size() > kMaxPlannedSearches / locations.size()) return tooManySearches();
    count += keywords.size() * locations.size();
    if (count > kMaxPlannedSearches) return tooManySearches();
  }
  if (count == 0) return Error::failed("nothing to search");

  std::vector<Plan> plans;
  plans.reserve(count);
  for (const auto& [src, keywords] : sources) {
    for (const auto& keyword : *keywords) {
      for (const auto& loc : locations) plans.push_back({src, keyword, loc});
    }
  }
  return plans;
}

void Manager::Stop() {
  std::lock_guard lock(mu_);
  if (running_ && cancel_) cancel_->cancel();
}

// The outcome of one search with its enrichment pass. An exception that escapes an adapter (a
// wrongly typed member, a failed allocation on a huge page) becomes that search's error: the job
// goes on with the next search.
Status Manager::runSearch(Context& ctx, Client& client, Source& src, const Query& query, TaskEmitter& out,
                          const JobRequest& request) {
  try {
    Status err = src.Search(ctx, client, query, out);
    if (!err && (request.detailEmail || request.websiteEmail)) enrich(ctx, client, src, out.added, request);
    return err;
  } catch (const std::exception& e) {
    return Error::failed(std::string("internal error: ") + e.what());
  } catch (...) {
    return Error::failed("internal error");
  }
}

void Manager::runJob(std::vector<Plan> plans, Context ctx, JobRequest request,
                     std::unique_ptr<Client> client) {
  try {
    // A proxy that refuses the credentials or cannot be reached ends the searches at once: every
    // later one would fail the same way. The job's own context stays, so the job ends as done,
    // not as stopped by the user.
    Context work = ctx.withCancel();
    client->onProxyFailure([work]() mutable { work.cancel(); });
    runPlans(plans, work, request, *client);
  } catch (...) {
    // Only bookkeeping runs outside the searches' own boundary; whatever failed there, the job
    // still ends below, so the manager never stays "running".
  }
  try {
    log(ctx.done() ? "job_stopped" : "job_done");
  } catch (...) {
  }
  {
    std::lock_guard lock(mu_);
    running_ = false;
    cancel_.reset();
    dirty_ = true;
    ++version_;
  }
  save();
  ctx.cancel();  // releases whatever still waits on the job's context
}

void Manager::runPlans(const std::vector<Plan>& plans, Context& ctx, const JobRequest& request,
                       Client& client) {
  log("job_start", {{"n", static_cast<int64_t>(plans.size())}});
  std::unordered_set<std::string> skip;
  std::unordered_map<std::string, int> failures;
  for (size_t i = 0; i < plans.size(); ++i) {
    if (ctx.done()) break;
    const Plan& plan = plans[i];
    Source& src = *plan.src;
    const std::string id = src.ID();
    if (skip.count(id) != 0) {
      setTask(i, "skipped");
      continue;
    }
    setTask(i, "running");
    log("search_start", {{"src", src.Name()}, {"kw", plan.keyword}, {"loc", plan.loc}});
    TaskEmitter out(*this, i, ctx, request.dedupeByPhone);
    Status err =
        runSearch(ctx, client, src, Query{plan.keyword, plan.loc, request.maxPerSearch}, out, request);

    if (Status proxy = client.proxyFailure()) {
      setTask(i, "error");
      log("error", {{"src", src.Name()}, {"err", proxy->message()}});
      log("proxy_error");
      for (size_t j = i + 1; j < plans.size(); ++j) setTask(j, "skipped");
      break;
    }
    if (err && err->isBlocked()) {
      skip.insert(id);
      setTask(i, "blocked");
      log("blocked", {{"src", src.Name()}, {"reason", err->block() ? err->block()->reason : std::string()}});
    } else if (ctx.done()) {
      setTask(i, "stopped");
    } else if (err) {
      setTask(i, "error");
      log("error", {{"src", src.Name()}, {"err", err->message()}});
      if (++failures[id] >= kFailuresBeforeSkip) skip.insert(id);
    } else {
      failures[id] = 0;
      setTask(i, "done");
      log("search_done", {{"src", src.Name()},
                          {"kw", plan.keyword},
                          {"loc", plan.loc},
                          {"n", static_cast<int64_t>(out.added.size())}});
    }
  }
}

}  // namespace vnl
