// The real executable, started the way a user starts it: from a folder of its own, serving on
// loopback, ending in an orderly way.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <thread>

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

}  // namespace
}  // namespace vnl
