// The real executable, started the way a user starts it: from a folder of its own, serving on
// loopback, ending in an orderly way.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "support/app_runner.h"
#include "support/process.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using namespace std::chrono_literals;
using test::installApp;
using test::Process;
using test::readFile;
using test::TempDir;
using test::waitForListening;
using test::writeFile;

test::RawReply call(int port, const std::string& method, const std::string& path) {
  return test::rawRequest(port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

// Everything that involves port 47821 runs in this one test, so parallel test runs never race
// for the port.
TEST(Executable, ServesBesideAForeignListenerHandsOverAndQuits) {
  test::ExclusiveRun exclusive;
  // A foreign program holds the preferred port and never answers.
  int foreign = test::holdPort(47821);
  ASSERT_GE(foreign, 0) << "port 47821 is in use";
  TempDir a;
  Process first(installApp(a), {{"VNL_NO_BROWSER", "1"}}, a.path());
  ASSERT_TRUE(first.started());
  int port = waitForListening(a, 20s);
  ASSERT_GT(port, 0) << readFile(a / "varnolist.log") << first.stderrText();
  EXPECT_NE(port, 47821);

  auto info = call(port, "GET", "/api/info");
  ASSERT_EQ(info.status, 200);
  auto v = nlohmann::json::parse(info.body);
  EXPECT_EQ(v["version"], "1.9.1");
  ASSERT_EQ(v["sources"].size(), 51u);
  EXPECT_EQ(v["sources"].front()["id"], "de_gelbeseiten");
  EXPECT_EQ(v["sources"].back()["id"], "lt_osm");
  for (const auto& s : v["sources"]) EXPECT_TRUE(s["ready"].get<bool>()) << s["id"];

  EXPECT_EQ(call(port, "POST", "/api/quit").body, "{\"ok\":true}\n");
  EXPECT_EQ(first.wait(10s), 0);
  EXPECT_NE(readFile(a / "config.json").find("\"lastExit\": \"app\""), std::string::npos);
  test::closeSocket(foreign);

  // With an instance on the preferred port, a second start opens a window on it and ends with 0.
  TempDir b;
  Process running(installApp(b), {{"VNL_NO_BROWSER", "1"}}, b.path());
  ASSERT_EQ(waitForListening(b, 20s), 47821) << readFile(b / "varnolist.log") << running.stderrText();
  TempDir c;
  auto bin = c / "bin";
  std::filesystem::create_directory(bin);
  writeFile(bin / "xdg-open", "#!/bin/sh\necho \"$1\" > \"" + (c / "opened").string() + "\"\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  Process second(installApp(c), {{"PATH", bin.string()}}, c.path());
  EXPECT_EQ(second.wait(20s), 0) << second.stderrText();
  for (int i = 0; i < 100 && !std::filesystem::exists(c / "opened"); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(readFile(c / "opened"), "http://127.0.0.1:47821/\n");
  EXPECT_EQ(readFile(c / "varnolist.log").find("listening"), std::string::npos);

  // A termination request ends the running instance in the same orderly way.
  running.signal(SIGTERM);
  EXPECT_EQ(running.wait(10s), 0);
}

TEST(Executable, FallbackPortsInOrderBeforeAnyFreePort) {
  test::ExclusiveRun exclusive;
  // Foreign programs hold the preferred port and the first fallback: the next one in order is
  // taken. With every fallback held, any free port.
  std::vector<int> held;
  for (int p : {47821, 47822}) {
    held.push_back(test::holdPort(p));
    ASSERT_GE(held.back(), 0) << "port " << p << " is in use";
  }
  auto startAndQuit = [](const TempDir& dir) {
    Process app(installApp(dir), {{"VNL_NO_BROWSER", "1"}}, dir.path());
    const int port = waitForListening(dir, 20s);
    if (port > 0) call(port, "POST", "/api/quit");
    app.wait(10s);
    return port;
  };
  TempDir a;
  EXPECT_EQ(startAndQuit(a), 47823) << readFile(a / "varnolist.log");
  for (int p = 47823; p <= 47831; ++p) {
    held.push_back(test::holdPort(p));
    ASSERT_GE(held.back(), 0) << "port " << p << " is in use";
  }
  TempDir b;
  const int port = startAndQuit(b);
  EXPECT_GT(port, 0) << readFile(b / "varnolist.log");
  EXPECT_TRUE(port < 47821 || port > 47831) << port;
  for (int socket : held) test::closeSocket(socket);
}

size_t countOf(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A fake browser opener in bin: it writes the address it is asked to open into the file opened.
std::map<std::string, std::string> fakeOpener(const TempDir& dir) {
  auto bin = dir / "bin";
  std::filesystem::create_directories(bin);
  writeFile(bin / "xdg-open", "#!/bin/sh\necho \"$1\" > \"" + (dir / "opened").string() + "\"\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  return {{"PATH", bin.string()}};
}

// One data folder, one instance. With a foreign program on the preferred port the first instance
// serves elsewhere, so the port says nothing about who uses the folder: the folder's lock does.
TEST(Executable, OneInstancePerDataFolder) {
  test::ExclusiveRun exclusive;
  int foreign = test::holdPort(47821);
  ASSERT_GE(foreign, 0) << "port 47821 is in use";
  TempDir a;
  const auto exe = installApp(a);
  writeFile(a / "resultats.json", R"([{"key":"de_x:1","source":"de_x","name":"Kept"}])");
  Process first(exe, {{"VNL_NO_BROWSER", "1"}}, a.path());
  int port = waitForListening(a, 20s);
  ASSERT_GT(port, 0) << readFile(a / "varnolist.log") << first.stderrText();
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto record = nlohmann::json::parse(readFile(a / "varnolist.lock"));
  EXPECT_EQ(record["pid"], first.pid());
  EXPECT_EQ(record["base"], base);
  const std::string log = readFile(a / "varnolist.log");
  const std::string config = readFile(a / "config.json");

  // A second start on the folder opens a window on the first instance and ends with 0, having
  // read and written nothing of the folder.
  TempDir b;
  Process second(exe, fakeOpener(b), b.path());
  EXPECT_EQ(second.wait(20s), 0) << second.stderrText();
  for (int i = 0; i < 100 && !std::filesystem::exists(b / "opened"); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(readFile(b / "opened"), base + "\n");
  EXPECT_EQ(readFile(a / "varnolist.log"), log);
  EXPECT_EQ(readFile(a / "config.json"), config);

  // An instance that holds the folder but does not answer: the second start waits for it, then
  // says so and ends with 1, still touching nothing.
  first.signal(SIGSTOP);
  TempDir c;
  Process third(exe, {{"VNL_NO_BROWSER", "1"}}, c.path());
  EXPECT_EQ(third.wait(30s), 1);
  EXPECT_NE(third.stderrText().find("Another Varnolist is using the data folder " + a.path().string() +
                                    " but does not answer."),
            std::string::npos)
      << third.stderrText();
  EXPECT_EQ(readFile(a / "varnolist.log"), log);
  EXPECT_EQ(readFile(a / "config.json"), config);

  // The system frees the lock of a process that dies: the next start takes the folder.
  first.signal(SIGKILL);
  first.wait(10s);
  TempDir d;
  const size_t logged = readFile(a / "varnolist.log").size();
  Process fourth(exe, {{"VNL_NO_BROWSER", "1"}}, d.path());
  int again = waitForListening(a.path(), 20s, logged);
  ASSERT_GT(again, 0) << fourth.stderrText();
  EXPECT_EQ(countOf(readFile(a / "varnolist.log"), "listening on"), 2u);
  EXPECT_NE(call(again, "GET", "/api/state?since=-1").body.find("Kept"), std::string::npos);
  EXPECT_EQ(call(again, "POST", "/api/quit").body, "{\"ok\":true}\n");
  EXPECT_EQ(fourth.wait(10s), 0);
  test::closeSocket(foreign);
}

TEST(Executable, BadEndpointsFileIsFatal) {
  test::ExclusiveRun exclusive;
  struct Case {
    const char* name;
    std::string content;  // empty: the file does not exist
  } cases[] = {
      {"missing file", ""},
      {"not JSON", "{"},
      {"wrong member type", R"({"nominatim": 5})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.content.empty()) writeFile(dir / "endpoints.json", c.content);
    Process p(installApp(dir),
              {{"VNL_NO_BROWSER", "1"}, {"VNL_ENDPOINTS", (dir / "endpoints.json").string()}}, dir.path());
    EXPECT_EQ(p.wait(20s), 1);
    EXPECT_NE(p.stderrText().find("endpoints: "), std::string::npos) << p.stderrText();
  }
}

// The installer's first step: "quit-running" ends the instance of the folder it names in its
// orderly way (the quit is recorded, exit code 0) and returns once the folder is free; with
// nothing running there it returns at once and leaves nothing behind.
TEST(Executable, QuitRunningEndsTheInstanceOfTheFolder) {
  TempDir elsewhere;
  const auto exe = installApp(elsewhere);
  {
    test::AppRunner app;
    ASSERT_TRUE(app.up());
    Process quit(exe, {"quit-running", app.folder().path().string()}, {}, elsewhere.path());
    EXPECT_EQ(quit.wait(40s), 0) << quit.stderrText();
    EXPECT_EQ(app.waitExit(10s), 0);
    EXPECT_NE(readFile(app.folder() / "config.json").find("\"lastExit\": \"app\""), std::string::npos);
  }
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"quit-running"}, 0},                                 // its own folder, where nothing runs
      {{"quit-running", (elsewhere / "gone").string()}, 0},  // no such folder
      {{"quit-running", elsewhere.path().string(), "more"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    Process run(exe, c.args, {}, elsewhere.path());
    EXPECT_EQ(run.wait(10s), c.code) << run.stderrText();
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "varnolist.lock"));
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "varnolist.log"));
  }
}

}  // namespace
}  // namespace vnl
