// The local HTTP server: guards, activity stamp, the API routes and the embedded page.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "app/settings.h"
#include "core/texts.h"
#include "core/version.h"
#include "dict/dictionary.h"
#include "jobs/manager.h"
#include "service/service.h"

namespace vnl {

// What the routes work on. Owned by the start-up code; lives for the whole process.
struct AppContext {
  AppContext(std::filesystem::path folder, Settings& s, const Texts& t, const Dictionary& d, Manager& m,
             MakerService& service)
      : dataDir(std::move(folder)), settings(s), texts(t), dictionary(d), manager(m), service(service) {}

  std::filesystem::path dataDir;
  Settings& settings;
  const Texts& texts;
  const Dictionary& dictionary;
  Manager& manager;
  MakerService& service;                // update and control, promotions, statistics, counter
  std::atomic<bool> donRemind{false};   // show the donation reminder in this run
  std::atomic<int64_t> lastRequest{0};  // Unix seconds of the last accepted request
  // The orderly exit: stop the job, wait, save, end the process with code 0. Never returns.
  std::function<void(std::chrono::milliseconds)> shutdown;
};

// Installs the connection settings (setupConnections), the guards (Host, then Origin for "/api/"
// paths, then the activity stamp), the API routes in their fixed order and the embedded static
// files on server.
void setupServer(httplib::Server& server, AppContext& ctx);

// The server's connection settings, apart from the routes: request bodies over 1 MiB refused, a
// thread for each of dozens of open connections, and every write sent at once (TCP_NODELAY).
// The export benchmark serves the export route with these settings, as the program does.
void setupConnections(httplib::Server& server);

// Writes a JSON reply: status 200, "application/json; charset=utf-8", "Cache-Control: no-store",
// the value with <, > and & escaped inside texts, and a final line feed.
void replyJSON(httplib::Response& res, const nlohmann::ordered_json& value);
// The same for a value already serialised by the program's JSON writer.
void replyJSONText(httplib::Response& res, std::string json);

// The "since" query value of the state route: a signed decimal 64-bit integer; -1 when it is
// missing or anything else.
int64_t parseSince(std::string_view text);

// Unix seconds now.
int64_t unixNow();

}  // namespace vnl
