// The Linux application window: which browser is started, with which arguments, and what the
// caller learns about how long it ran.
#include <gtest/gtest.h>

#include <thread>

#include "platform/folders.h"
#include "platform/linux/browser.h"
#include "support/temp_dir.h"

namespace vnl {
namespace {

using namespace std::chrono_literals;
using test::readFile;
using test::TempDir;
using test::writeFile;

void script(const std::filesystem::path& file, const std::string& body) {
  writeFile(file, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

// A fake browser that records its name and arguments, one per line, then sleeps.
void fakeBrowser(const std::filesystem::path& dir, const std::string& name, const std::filesystem::path& log,
                 const std::string& sleep = "0") {
  script(dir / name, "echo " + name + " > '" + log.string() + "'\nfor a in \"$@\"; do echo \"$a\" >> '" +
                         log.string() + "'; done\nsleep " + sleep);
}

TEST(Window, FirstBrowserOnPathWithAppArguments) {
  TempDir tmp;
  auto bin1 = tmp / "bin1", bin2 = tmp / "bin2";
  std::filesystem::create_directories(bin1);
  std::filesystem::create_directories(bin2);
  fakeBrowser(bin1, "chromium", tmp / "ran");
  fakeBrowser(bin2, "google-chrome", tmp / "ran");
  writeFile(bin1 / "microsoft-edge", "not executable");

  posix::WindowOptions o;
  o.path = bin1.string() + ":" + bin2.string();
  o.profile = tmp / "profile" / "Varnolist" / "window";
  o.fallback = (tmp / "fallback").string();
  EXPECT_FALSE(posix::openWindow("http://127.0.0.1:5/", o));  // ended at once
  EXPECT_EQ(readFile(tmp / "ran"),
            "google-chrome\n--app=http://127.0.0.1:5/\n--user-data-dir=" + o.profile.string() +
                "\n--window-size=1440,920\n--no-first-run\n--no-default-browser-check\n"
                "--disable-features=Translate\n");
  EXPECT_TRUE(std::filesystem::is_directory(o.profile));
}

TEST(Window, RunningLongerThanTheThresholdMeansTheUserClosedIt) {
  TempDir tmp;
  fakeBrowser(tmp.path(), "chromium-browser", tmp / "ran", "0.3");
  posix::WindowOptions o;
  o.path = tmp.path().string();
  o.profile = tmp / "profile";
  o.threshold = 200ms;
  EXPECT_TRUE(posix::openWindow("http://127.0.0.1:5/", o));
  o.threshold = 2s;
  EXPECT_FALSE(posix::openWindow("http://127.0.0.1:5/", o));
}

TEST(Window, NoBrowserFallsBackWithoutWaiting) {
  TempDir tmp;
  script(tmp / "opener", "sleep 2; echo \"$1\" > '" + (tmp / "opened").string() + "'");
  posix::WindowOptions o;
  o.path = (tmp / "empty").string();
  o.profile = tmp / "profile";
  o.fallback = (tmp / "opener").string();
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(posix::openWindow("http://127.0.0.1:5/", o));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST(Folders, ExecutableFolderAndCache) {
  EXPECT_TRUE(std::filesystem::exists(exeDir() / "platform_test"));
  auto cache = userCacheDir();
  ASSERT_TRUE(cache.has_value());
  EXPECT_TRUE(cache->is_absolute());
}

}  // namespace
}  // namespace vnl
