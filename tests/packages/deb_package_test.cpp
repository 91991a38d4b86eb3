// The Debian package as its users get it, installed with dpkg on this machine (the test needs
// root): "varnolist" from the PATH serves with its data in the user's own data folder, for an
// unprivileged user and for root alike (root could write beside the program in /usr/bin, and must
// not), data that an earlier version kept in the cache folder comes along, the desktop entry
// validates, lintian finds no errors, and dpkg -r removes every file the package brought.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/instance.h"
#include "support/app_runner.h"
#include "support/process.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using test::Process;
using test::readFile;
using test::TempDir;
using test::writeFile;

const std::string kVersion = VNL_PACKAGE_VERSION;
const std::filesystem::path kDeb =
    std::filesystem::path(VNL_PACKAGES_DIR) / ("varnolist_" + kVersion + "_amd64.deb");

struct Output {
  int code = -1;
  std::string out, err;
};

Output run(const std::filesystem::path& program, const std::vector<std::string>& args,
           std::chrono::milliseconds timeout = 300s) {
  TempDir cwd;
  Process p(program, args, {}, cwd.path());
  Output o;
  o.code = p.wait(timeout);
  o.out = p.stdoutText();
  o.err = p.stderrText();
  return o;
}

bool installed() {
  Output o = run("/usr/bin/dpkg-query", {"-W", "-f=${Status}", "varnolist"});
  return o.code == 0 && o.out.find("install ok installed") != std::string::npos;
}

// The lintian report, errors and warnings alike, goes into the test's output for the release notes.
TEST(DebPackage, LintianFindsNoErrors) {
  ASSERT_TRUE(std::filesystem::exists(kDeb)) << kDeb;
  Output o = run("/usr/bin/lintian", {"--allow-root", "--no-cfg", "--display-info", kDeb.string()});
  std::cout << "lintian on " << kDeb.filename().string() << ":\n" << o.out << o.err;
  EXPECT_EQ(o.code, 0) << o.out << o.err;
  EXPECT_EQ(o.out.find("\nE: "), std::string::npos) << o.out;
  EXPECT_FALSE(o.out.starts_with("E: ")) << o.out;
}

class InstalledDebPackage : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "dpkg -i needs root";
    ASSERT_FALSE(installed()) << "varnolist is installed on this machine already; the test would replace it";
    ASSERT_FALSE(alreadyRunning("http://127.0.0.1:47821"))
        << "another Varnolist serves on 127.0.0.1:47821: the program under test would hand over to it";
    Output o = run("/usr/bin/dpkg", {"-i", kDeb.string()});
    ASSERT_EQ(o.code, 0) << o.out << o.err;
    ours_ = true;
  }
  // Also when the test failed half-way: the machine is left as it was.
  void TearDown() override {
    if (ours_ && installed()) run("/usr/bin/dpkg", {"-r", "varnolist"});
  }

  bool ours_ = false;
  test::ExclusiveRun lock_;  // the preferred port is shared with the other end-to-end tests
};

TEST_F(InstalledDebPackage, ServesFromThePathWithPerUserDataAndRemovesEveryFile) {
  std::vector<std::filesystem::path> files;
  {
    std::istringstream list(run("/usr/bin/dpkg", {"-L", "varnolist"}).out);
    for (std::string line; std::getline(list, line);) {
      if (std::filesystem::is_regular_file(line)) files.emplace_back(line);
    }
  }
  EXPECT_TRUE(std::find(files.begin(), files.end(), "/usr/bin/varnolist") != files.end());
  EXPECT_TRUE(std::find(files.begin(), files.end(), "/usr/share/applications/varnolist.desktop") !=
              files.end());
  EXPECT_TRUE(std::filesystem::exists("/usr/share/icons/hicolor/256x256/apps/varnolist.png"));

  Output validate = run("/usr/bin/desktop-file-validate", {"/usr/share/applications/varnolist.desktop"});
  EXPECT_EQ(validate.code, 0);
  EXPECT_EQ(validate.out + validate.err, "");

  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  struct Case {
    const char* who;
    uid_t uid;
    gid_t gid;
    bool earlierData;  // the user has data where earlier versions kept it
  } cases[] = {
      {"nobody", nobody->pw_uid, nobody->pw_gid, true},
      {"root", 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    TempDir dir;
    const auto home = dir / "home";
    const auto data = home / ".local" / "share" / "Varnolist" / "data";
    if (c.earlierData) {
      std::filesystem::create_directories(home / ".cache" / "Varnolist" / "data");
      writeFile(home / ".cache" / "Varnolist" / "data" / "config.json", R"({"lang": "fr"})");
    }
    std::filesystem::create_directories(home);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
      ASSERT_EQ(lchown(entry.path().c_str(), c.uid, c.gid), 0);
    }
    ASSERT_EQ(lchown(home.c_str(), c.uid, c.gid), 0);

    // "varnolist" as the PATH finds it, in a clean environment.
    std::vector<std::string> args = {
        "/usr/bin/env", "-i", "HOME=" + home.string(), "PATH=/usr/bin:/bin", "VNL_NO_BROWSER=1", "varnolist"};
    std::filesystem::path program = "/usr/bin/env";
    if (c.uid != 0) {
      program = "/usr/bin/setpriv";
      args.insert(args.begin(),
                  {"--reuid=" + std::to_string(c.uid), "--regid=" + std::to_string(c.gid), "--clear-groups"});
    } else {
      args.erase(args.begin());
    }
    Process app(program, args, {}, dir.path());
    const int port = test::waitForListening(data, 20s);
    ASSERT_GT(port, 0) << app.stderrText();
    auto info = json::parse(test::rawRequest(port, "GET /api/info HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                       std::to_string(port) + "\r\nConnection: close\r\n\r\n")
                                .body,
                            nullptr, false);
    ASSERT_TRUE(info.is_object());
    EXPECT_EQ(info["version"], "1.9.1");
    EXPECT_EQ(info["config"]["lang"], c.earlierData ? "fr" : "");
    if (c.earlierData) {
      EXPECT_FALSE(std::filesystem::exists(home / ".cache" / "Varnolist"));
    }
    struct stat st {};
    ASSERT_EQ(stat((data / "config.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.uid);
    test::rawRequest(port, "POST /api/quit HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(app.wait(20s), 0);
    for (const char* name :
         {"varnolist.log", "varnolist.lock", "config.json", "resultats.json", ".write-test"}) {
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::path("/usr/bin") / name)) << name;
    }
  }

  Output removed = run("/usr/bin/dpkg", {"-r", "varnolist"});
  ASSERT_EQ(removed.code, 0) << removed.out << removed.err;
  for (const auto& f : files) EXPECT_FALSE(std::filesystem::exists(f)) << f;
}

}  // namespace
}  // namespace vnl
