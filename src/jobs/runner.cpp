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

}  // namespace

Status Manager::Start(const Dictionary& dictionary, const JobRequest& request) {
  std::vector<Plan> plans;
  Context ctx;
  {
    std::lock_guard lock(mu_);
    if (running_) return Error::failed("already running");
    std::vector<std::string> locations = request.locations;
    if (locations.empty()) locations.emplace_back();
    for (const auto& id : request.sources) {
      Source* src = options_.sourceLookup(id);
      if (src == nullptr) continue;
      std::unordered_set<std::string> seen;
      for (const auto& raw : request.keywords) {
        std::string keyword(trimSpace(raw));
        if (keyword.empty()) continue;
        if (request.translate) keyword = dictionary.Translate(keyword, src->Lang());
        if (!seen.insert(lowerCase(keyword)).second) continue;
        for (const auto& loc : locations) plans.push_back({src, keyword, std::string(trimSpace(loc))});
      }
    }
    if (plans.empty()) return Error::failed("nothing to search");
    tasks_.clear();
    for (const auto& p : plans) tasks_.push_back({p.src->Name(), p.keyword, p.loc, 0, 0, "pending"});
    cancel_ = ctx;
    running_ = true;
    ++version_;
  }
  setSwissSettings({std::string(trimSpace(request.searchChKey)), request.keepNoPromo});
  auto delay =
      std::chrono::nanoseconds(std::clamp(std::chrono::milliseconds(request.delayMs), kMinDelay, kMaxDelay));
  std::unique_ptr<Client> client = options_.newClient(delay);

  std::lock_guard lock(workerMu_);
  // The previous worker has cleared running_ and is at most finishing its final save.
  if (worker_.joinable()) worker_.join();
  worker_ = std::thread([this, plans = std::move(plans), ctx, request, client = std::move(client)]() mutable {
    runJob(std::move(plans), std::move(ctx), std::move(request), std::move(client));
  });
  return {};
}

void Manager::Stop() {
  std::lock_guard lock(mu_);
  if (running_ && cancel_) cancel_->cancel();
}

void Manager::runJob(std::vector<Plan> plans, Context ctx, JobRequest request,
                     std::unique_ptr<Client> client) {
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
    Status err = src.Search(ctx, *client, Query{plan.keyword, plan.loc, request.maxPerSearch}, out);
    if (!err && (request.detailEmail || request.websiteEmail)) enrich(ctx, *client, src, out.added, request);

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
  log(ctx.done() ? "job_stopped" : "job_done");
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

}  // namespace vnl
