// The e-mail look-up that follows a successful search: the directory's detail page first, then
// the company's own web site.
//
// Detail pages all come from the directory's one host, which the client paces anyway: the pass
// asks for them one after another, in listing order, on the job's worker. Company sites are as
// many hosts as listings, and a few dead ones (a refused connection is retried for 30 s, a 503
// for 60 s) would hold a pass for minutes if they came one after another. So every listing whose
// site is to be searched goes to a pool of look-up threads, at most kSiteLookups busy at once, all
// sending through the job's one client: its pacing still spaces the requests to each host (two
// branches of one firm wait for each other's slot), and its retries and block detection apply as
// before. Each listing is written back when its own look-up ends, whatever the order; the pass
// returns only when all have ended, so the next search never overlaps it.
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "jobs/email_finder.h"
#include "jobs/manager.h"

namespace vnl {
namespace {

// Company sites looked up at once during a pass.
constexpr size_t kSiteLookups = 16;

// A listing waiting for, or in, its web-site look-up.
struct SiteLookup {
  size_t pos = 0;
  Business copy;       // the listing as the pass has filled it so far
  bool begun = false;  // its detail page was already asked for
};

// The web-site look-ups of one pass. Only the pass's own thread calls add and finish.
class SiteLookups {
 public:
  SiteLookups(Manager& m, const Context& ctx, Client& client)
      : m_(m), ctx_(ctx.withCancel()), client_(client) {}
  // Reached without finish() only when the pass itself failed: what still runs is cancelled (its
  // listing written back with what it found) and waited for.
  ~SiteLookups() {
    if (!workers_.empty()) {
      ctx_.cancel();
      close();
    }
  }
  SiteLookups(const SiteLookups&) = delete;
  SiteLookups& operator=(const SiteLookups&) = delete;

  // Queues a look-up. A new thread takes it unless an idle one will or kSiteLookups are busy.
  void add(SiteLookup item);
  // Waits until every queued look-up has ended and its listing has been written back, then throws
  // the first exception a look-up raised, if any.
  void finish();

 private:
  void run();
  void lookUp(SiteLookup& item);
  // Takes the next queued look-up; none once the queue is empty and, with wait, closed.
  std::optional<SiteLookup> next(bool wait);
  void close();  // no more look-ups: the threads end once the queue is empty

  Manager& m_;
  Context ctx_;  // a child of the job's context, cancelled on its own when a look-up or the pass fails
  Client& client_;
  std::vector<std::thread> workers_;  // the pass's own thread alone touches this

  std::mutex mu_;  // guards queue_, idle_, closed_ and failure_
  std::condition_variable cv_;
  std::deque<SiteLookup> queue_;
  size_t idle_ = 0;  // threads waiting for a look-up
  bool closed_ = false;
  std::exception_ptr failure_;
};

void SiteLookups::add(SiteLookup item) {
  bool spawn = false;
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(item));
    spawn = queue_.size() > idle_ && workers_.size() < kSiteLookups;
  }
  if (spawn) {
    try {
      workers_.emplace_back([this] { run(); });
      return;
    } catch (const std::system_error&) {
      // No thread to be had now. The threads there are take the look-up in turn; without any,
      // this thread does it itself, as a pass did before sites were looked up side by side.
      if (workers_.empty()) {
        while (auto own = next(false)) lookUp(*own);
        return;
      }
    }
  }
  cv_.notify_one();
}

void SiteLookups::finish() {
  close();
  std::lock_guard lock(mu_);
  if (failure_) std::rethrow_exception(failure_);
}

void SiteLookups::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
  for (auto& t : workers_) t.join();
  workers_.clear();
  // Left over only when no thread could be made for the last look-ups.
  while (auto own = next(false)) lookUp(*own);
}

std::optional<SiteLookup> SiteLookups::next(bool wait) {
  std::unique_lock lock(mu_);
  if (wait) {
    ++idle_;
    cv_.wait(lock, [this] { return !queue_.empty() || closed_; });
    --idle_;
  }
  if (queue_.empty()) return std::nullopt;
  SiteLookup item = std::move(queue_.front());
  queue_.pop_front();
  return item;
}

void SiteLookups::run() {
  while (auto item = next(true)) lookUp(*item);
}

void SiteLookups::lookUp(SiteLookup& item) {
  try {
    // After a stop the look-ups not yet begun are dropped, as the listings after the one in
    // progress are when the pass goes one listing at a time; a listing whose detail page was asked
    // for is in progress and is written back with what that page gave.
    if (ctx_.done()) {
      if (item.begun) m_.replaceResult(item.pos, item.copy);
      return;
    }
    item.copy.email = findEmailOnWebsite(ctx_, client_, item.copy.website);
    m_.replaceResult(item.pos, item.copy);
  } catch (...) {
    // Ends the pass as an exception on the job's worker would: the other look-ups stop at once,
    // and finish() hands the exception on.
    {
      std::lock_guard lock(mu_);
      if (!failure_) failure_ = std::current_exception();
    }
    ctx_.cancel();
  }
}

}  // namespace

void Manager::enrich(const Context& ctx, Client& client, Source& src, const std::vector<size_t>& added,
                     const JobRequest& request) {
  if (added.empty()) return;
  log("enrich_start", {{"n", static_cast<int64_t>(added.size())}});
  auto* details = dynamic_cast<DetailFetcher*>(&src);
  bool detailLookup = request.detailEmail;
  const bool siteLookup = request.websiteEmail;
  std::optional<SiteLookups> sites;  // made with the first listing whose site is searched
  for (size_t pos : added) {
    if (ctx.done()) break;
    Business b = resultAt(pos);
    if (!b.email.empty()) continue;
    bool begun = false;
    if (detailLookup && details != nullptr) {
      begun = true;
      Context detailCtx = ctx;  // FetchDetail takes a mutable context, like Search
      Status err = details->FetchDetail(detailCtx, client, b);
      if (err && err->isBlocked()) {
        log("blocked_detail", {{"src", src.Name()}});
        detailLookup = false;
      }
    }
    if (b.email.empty() && siteLookup && !b.website.empty()) {
      if (!sites) sites.emplace(*this, ctx, client);
      sites->add({pos, std::move(b), begun});
      continue;
    }
    replaceResult(pos, b);
  }
  if (sites) sites->finish();
}

}  // namespace vnl
