#include "support/site_world.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <utility>

namespace vnl::test {
namespace {

// "007": numbers in names and addresses keep their width, so the sites read alike.
std::string number(size_t n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%03zu", n);
  return buf;
}

}  // namespace

Handler SiteWorld::page(std::string body, std::chrono::milliseconds after, int status) const {
  return [counters = counters_, body = std::move(body), after, status](const SeenRequest&,
                                                                       httplib::Response& res) {
    {
      std::unique_lock<std::mutex> lock(counters->mu);
      counters->maxInFlight = std::max(counters->maxInFlight, ++counters->inFlight);
      counters->released.wait_for(lock, after, [&] { return counters->closing; });
      --counters->inFlight;
    }
    res.status = status;
    res.set_content(body, "text/html");
  };
}

SiteWorld::SiteWorld(const SiteWorldShape& shape, const std::string& sourceId)
    : counters_(std::make_shared<Counters>()) {
  struct Entry {
    SiteKind kind;
    std::string website;
    std::string email;
    std::pair<const FakeSite*, std::string> page;
  };
  std::vector<Entry> entries;
  auto newSite = [this] { return sites_.emplace_back(std::make_unique<FakeSite>()).get(); };
  size_t n = 0;  // numbers the firms, so every address is different

  for (int i = 0; i < shape.quick; ++i, ++n) {
    FakeSite* site = newSite();
    std::string email = "info@betrieb-" + number(n) + ".test";
    site->on("GET", "/", page("<p>Schreiben Sie uns: " + email + "</p>", shape.answer));
    entries.push_back({SiteKind::quick, site->url() + "/", email, {site, "/"}});
  }
  for (int i = 0; i < shape.viaContact; ++i, ++n) {
    FakeSite* site = newSite();
    std::string email = "kontakt@betrieb-" + number(n) + ".test";
    site->on("GET", "/", page("<p>Willkommen</p><a href=\"/kontakt\">Kontakt</a>", shape.answer));
    site->on("GET", "/kontakt", page("<p>E-Mail: " + email + "</p>", shape.answer));
    entries.push_back({SiteKind::viaContact, site->url() + "/", email, {site, "/"}});
  }
  for (int i = 0; i < shape.refusing; ++i, ++n) {
    auto& port = closed_.emplace_back(std::make_unique<ClosedPort>());
    entries.push_back({SiteKind::refusing, port->url() + "/", "", {nullptr, ""}});
  }
  for (int i = 0; i < shape.unavailable; ++i, ++n) {
    FakeSite* site = newSite();
    site->otherwise(page("<p>Service Unavailable</p>", std::chrono::milliseconds(0), 503));
    entries.push_back({SiteKind::unavailable, site->url() + "/", "", {site, "/"}});
  }
  for (int i = 0; i < shape.slow; ++i, ++n) {
    FakeSite* site = newSite();
    std::string email = "post@betrieb-" + number(n) + ".test";
    site->on("GET", "/", page("<p>" + email + "</p>", shape.slowAnswer));
    entries.push_back({SiteKind::slow, site->url() + "/", email, {site, "/"}});
  }
  if (shape.branches > 0) {
    FakeSite* site = newSite();
    for (int i = 1; i <= shape.branches; ++i, ++n) {
      std::string path = "/filiale-" + std::to_string(i);
      std::string email = "filiale" + std::to_string(i) + "@kette-" + number(n) + ".test";
      site->on("GET", path, page("<p>Filiale " + std::to_string(i) + ": " + email + "</p>", shape.answer));
      entries.push_back({SiteKind::branch, site->url() + path, email, {site, path}});
    }
  }

  // A fixed shuffle of our own: std::shuffle's order differs between standard libraries.
  std::mt19937 random(shape.seed);
  for (size_t i = entries.size(); i > 1; --i) std::swap(entries[i - 1], entries[random() % i]);

  for (size_t i = 0; i < entries.size(); ++i) {
    Business b;
    b.key = sourceId + ":" + std::to_string(i);
    b.source = sourceId;
    b.country = "XX";
    b.name = "Betrieb " + number(i);
    b.website = entries[i].website;
    listings_.push_back({std::move(b), entries[i].kind, entries[i].email});
    pages_.push_back(entries[i].page);
  }
}

SiteWorld::~SiteWorld() {
  {
    std::lock_guard<std::mutex> lock(counters_->mu);
    counters_->closing = true;
  }
  counters_->released.notify_all();
  sites_.clear();
}

size_t SiteWorld::inFlight() const {
  std::lock_guard<std::mutex> lock(counters_->mu);
  return counters_->inFlight;
}

size_t SiteWorld::maxInFlight() const {
  std::lock_guard<std::mutex> lock(counters_->mu);
  return counters_->maxInFlight;
}

std::optional<std::chrono::nanoseconds> SiteWorld::shortestGap() const {
  std::optional<std::chrono::nanoseconds> shortest;
  for (const auto& site : sites_) {
    // Arrival times are taken before the request is listed, so two at once may be listed in
    // either order.
    std::vector<std::chrono::steady_clock::time_point> at;
    for (const auto& r : site->requests()) at.push_back(r.at);
    std::sort(at.begin(), at.end());
    for (size_t i = 1; i < at.size(); ++i) {
      auto gap = at[i] - at[i - 1];
      if (!shortest || gap < *shortest) shortest = gap;
    }
  }
  return shortest;
}

std::optional<std::chrono::steady_clock::time_point> SiteWorld::firstAsked(size_t i) const {
  const auto& [site, path] = pages_.at(i);
  std::optional<std::chrono::steady_clock::time_point> first;
  if (site == nullptr) return first;
  for (const auto& r : site->requests()) {
    if (r.path == path && (!first || r.at < *first)) first = r.at;
  }
  return first;
}

size_t SiteWorld::requestCount() const {
  size_t n = 0;
  for (const auto& site : sites_) n += site->requestCount();
  return n;
}

}  // namespace vnl::test
