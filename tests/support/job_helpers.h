// Running jobs in tests: a manager wired to fake sources and a fast client, and readers of the
// state feed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "jobs/manager.h"
#include "support/fake_source.h"

namespace vnl::test {

// Options for a manager whose sources are the given fakes (by id) and whose job client paces
// with the requested delay capped at 1 ms, so tests never wait for politeness. The delay the job
// asked for is recorded in *askedDelay when given.
inline ManagerOptions fakeOptions(std::map<std::string, Source*> sources,
                                  std::chrono::nanoseconds* askedDelay = nullptr) {
  ManagerOptions o;
  o.sourceLookup = [sources](std::string_view id) -> Source* {
    auto it = sources.find(std::string(id));
    return it == sources.end() ? nullptr : it->second;
  };
  o.newClient = [askedDelay](std::chrono::nanoseconds d) {
    if (askedDelay) *askedDelay = d;
    return NewClient(std::chrono::milliseconds(1));
  };
  return o;
}

// A start request for sources, keywords and places; translate as given.
inline JobRequest request(std::vector<std::string> sources, std::vector<std::string> keywords,
                          std::vector<std::string> locations = {}, bool translate = false) {
  JobRequest r;
  r.sources = std::move(sources);
  r.keywords = std::move(keywords);
  r.locations = std::move(locations);
  r.translate = translate;
  return r;
}

// Waits until no job runs; false after the time-out.
inline bool waitIdle(const Manager& m, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (m.Running()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline nlohmann::json state(const Manager& m, int64_t since = -1) {
  return nlohmann::json::parse(m.State(since));
}

// The statuses of all task rows, in order.
inline std::vector<std::string> statuses(const Manager& m) {
  std::vector<std::string> out;
  auto s = state(m);
  if (s["tasks"].is_null()) return out;
  for (const auto& t : s["tasks"]) out.push_back(t["status"]);
  return out;
}

// The codes of the log lines the feed sends, in order.
inline std::vector<std::string> logCodes(const Manager& m) {
  std::vector<std::string> out;
  auto s = state(m);
  if (s["logs"].is_null()) return out;
  for (const auto& l : s["logs"]) out.push_back(l["code"]);
  return out;
}

}  // namespace vnl::test
