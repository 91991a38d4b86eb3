/*
 * Runs the built program as a child process in its own temporary folder for end-to-end tests. It
 * learns the port from the start-up line in the program's log and talks to it with hand-written
 * HTTP/1.1 requests. The lock member is constructed first and destroyed last. It is therefore held
 * while the folder is made and the program runs, and released only after the destructor has quit
 * the program and the folder is gone. runJob, quit and waitExit all need a started process; quit
 * and a finished waitExit clear the process and port, so the destructor does nothing after them.
 */
#include "support/app_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/file.h>
#include <unistd.h>

#include <thread>

namespace vnl::test {

using namespace std::chrono_literals;

ExclusiveRun::ExclusiveRun() {
  // The lock file sits in the system temp folder, so it is shared by every test process on the
  // machine. If it cannot be opened, fd_ stays -1 and the run goes on without the lock. flock
  // blocks until the current holder releases it.
  fd_ = open((std::filesystem::temp_directory_path() / "varnolist-e2e.lock").c_str(), O_RDWR | O_CREAT, 0666);
  if (fd_ >= 0) flock(fd_, LOCK_EX);
}

ExclusiveRun::~ExclusiveRun() {
  if (fd_ >= 0) {
    flock(fd_, LOCK_UN);
    close(fd_);
  }
}

std::filesystem::path installApp(const TempDir& dir) {
  auto exe = dir / "varnolist";
  std::filesystem::copy_file(VNL_EXE, exe, std::filesystem::copy_options::overwrite_existing);
  return exe;
}

int waitForListening(const std::filesystem::path& dir, std::chrono::milliseconds timeout, size_t from) {
  // The trailing newline makes only a completely written line match. The version text is matched
  // literally, and the capture group yields the port.
  static const RE2 kLine(
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Varnolist 1\.9\.1 listening on http://127\.0\.0\.1:(\d+)/\n)");
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int port = 0;
    std::string log = readFile(dir / "varnolist.log");
    // The whole log is reread on each poll, and only the text from the offset on is searched, so
    // an earlier start's line is ignored.
    if (log.size() > from && RE2::PartialMatch(std::string_view(log).substr(from), kLine, &port)) return port;
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

AppRunner::AppRunner(const nlohmann::json& endpoints) : AppRunner(endpoints, {}) {}

AppRunner::AppRunner(const nlohmann::json& endpoints, const std::map<std::string, std::string>& files,
                     const std::map<std::string, std::string>& extraEnv) {
  for (const auto& [name, content] : files) writeFile(dir_ / name, content);
  std::map<std::string, std::string> env = extraEnv;
  // Set after copying extraEnv, so this value wins over any given there.
  env["VNL_NO_BROWSER"] = "1";
  if (!endpoints.is_null()) {
    writeFile(dir_ / "endpoints.json", endpoints.dump());
    env["VNL_ENDPOINTS"] = (dir_ / "endpoints.json").string();
  }
  process_ = std::make_unique<Process>(installApp(dir_), env, dir_.path());
  port_ = waitForListening(dir_, 20s);
  // EXPECT rather than ASSERT lets construction finish: the test fails, port_ stays 0 and up()
  // reports false.
  EXPECT_GT(port_, 0) << "the program did not start: " << process_->stderrText();
}

AppRunner::~AppRunner() {
  if (port_ > 0 && process_) quit();
}

RawReply AppRunner::get(const std::string& path) {
  return rawRequest(port_, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                               "\r\nConnection: close\r\n\r\n");
}

RawReply AppRunner::post(const std::string& path, const std::string& body) {
  return rawRequest(port_, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                               "\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

nlohmann::json AppRunner::runJob(const nlohmann::json& request, std::chrono::milliseconds timeout) {
  RawReply started = post("/api/start", request.dump());
  EXPECT_EQ(started.body, "{\"ok\":true}\n") << "start refused";
  if (started.body != "{\"ok\":true}\n") return nullptr;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The first poll asks with -1. Each later poll passes the version from the previous reply.
  int64_t since = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    RawReply r = get("/api/state?since=" + std::to_string(since));
    EXPECT_EQ(r.status, 200);
    nlohmann::json s = nlohmann::json::parse(r.body, nullptr, false);
    EXPECT_FALSE(s.is_discarded()) << r.body;
    if (s.is_discarded()) return nullptr;
    since = s["version"];
    // Once the job has stopped, one more request with -1 fetches the full state with every result.
    if (!s["running"].get<bool>()) return nlohmann::json::parse(get("/api/state?since=-1").body);
    std::this_thread::sleep_for(50ms);
  }
  ADD_FAILURE() << "the job did not end in time";
  // On time-out the job is stopped so the program can still be quit by the destructor.
  post("/api/stop");
  return nullptr;
}

int AppRunner::quit() {
  if (!process_) return -1;
  post("/api/quit");
  int code = process_->wait(10s);
  process_.reset();
  port_ = 0;
  return code;
}

int AppRunner::waitExit(std::chrono::milliseconds timeout) {
  if (!process_) return -1;
  int code = process_->wait(timeout);
  // -1 means the program still runs. The process is kept so that the destructor still quits it.
  if (code != -1) {
    process_.reset();
    port_ = 0;
  }
  return code;
}

}  // namespace vnl::test
