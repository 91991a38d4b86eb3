// The Linux application window: which browser is started, with which arguments, and what the
// caller learns about how long it ran.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "platform/error_box.h"
#include "platform/folders.h"
#include "platform/linux/browser.h"
#include "platform/user_country.h"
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

// SIGINT and SIGTERM blocked in the calling thread, as the program keeps them for its orderly
// exit, and ignored process-wide as well, so that a started program shows whether it got the
// default actions back; all restored at the end.
class TerminationSignalsHeldBack {
 public:
  TerminationSignalsHeldBack() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &oldMask_);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &oldInt_);
    sigaction(SIGTERM, &ignore, &oldTerm_);
  }
  ~TerminationSignalsHeldBack() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
  }

 private:
  sigset_t oldMask_;
  struct sigaction oldInt_, oldTerm_;
};

// Sets an environment variable for the scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The value of one "Name:\t<hex>" line of a /proc status file.
unsigned long long statusMask(const std::string& status, const std::string& name) {
  size_t at = status.find(name + ":\t");
  if (at == std::string::npos) return ~0ull;
  return std::strtoull(status.c_str() + at + name.size() + 2, nullptr, 16);
}

// A fake program that records the signal lines of its own /proc status in the file "status" next
// to it, written whole under another name first (the default browser is not waited for). Not a
// /bin/sh script: dash clears the blocked set it inherits, which would hide the fault.
constexpr char kSignalRecorder[] = R"(#!/usr/bin/perl
(my $dir = $0) =~ s{/[^/]*$}{};
open(my $in, '<', '/proc/self/status') or exit 1;
open(my $out, '>', "$dir/status.part") or exit 1;
print $out grep { /^Sig/ } <$in>;
close($out);
rename("$dir/status.part", "$dir/status");
)";

// Logout and kill end the programs the app starts only if they do not inherit the app's blocked
// or ignored termination signals.
TEST(Window, StartedProgramsCanBeEndedBySignals) {
  struct Case {
    const char* name;
    const char* program;  // the fake's file name
    std::function<void(const std::filesystem::path& bin)> start;
  } cases[] = {
      {"browser", "chromium",
       [](const std::filesystem::path& bin) {
         posix::WindowOptions o;
         o.path = bin.string();
         o.profile = bin / "profile";
         posix::openWindow("http://127.0.0.1:5/", o);
       }},
      {"default browser", "opener",
       [](const std::filesystem::path& bin) {
         posix::WindowOptions o;
         o.path = (bin / "empty").string();
         o.profile = bin / "profile";
         o.fallback = (bin / "opener").string();
         posix::openWindow("http://127.0.0.1:5/", o);
       }},
      {"error box", "zenity",
       [](const std::filesystem::path& bin) {
         const char* old = std::getenv("PATH");
         ScopedEnv path("PATH", bin.string() + ":" + (old ? old : "/usr/bin:/bin"));
         ScopedEnv display("DISPLAY", ":99");
         showError("test");
       }},
  };
  if (!std::filesystem::exists("/usr/bin/perl")) GTEST_SKIP() << "the fake programs need /usr/bin/perl";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    writeFile(tmp / c.program, kSignalRecorder);
    std::filesystem::permissions(tmp / c.program, std::filesystem::perms::owner_all);
    {
      TerminationSignalsHeldBack held;
      c.start(tmp.path());
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(tmp / "status"); ++i)
      std::this_thread::sleep_for(10ms);
    std::string status = readFile(tmp / "status");
    EXPECT_EQ(statusMask(status, "SigBlk"), 0u) << status;
    constexpr unsigned long long kTermination = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
    EXPECT_EQ(statusMask(status, "SigIgn") & kTermination, 0u) << status;
  }
}

// Data that must last goes to the XDG data folder; earlier versions kept it in the cache folder,
// which cleaners empty. Relative XDG values do not count, as the base directory rules say.
TEST(Folders, ExecutableFolderAndPerUserFolders) {
  EXPECT_TRUE(std::filesystem::exists(exeDir() / "platform_test"));
  struct Case {
    const char* dataHome;
    const char* cacheHome;
    const char* data;
    const char* earlier;
  } cases[] = {
      {"/xdg/data", "/xdg/cache", "/xdg/data", "/xdg/cache"},
      {"", "", "/home/u/.local/share", "/home/u/.cache"},
      {"relative/data", "relative/cache", "/home/u/.local/share", "/home/u/.cache"},
  };
  ScopedEnv home("HOME", "/home/u");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dataHome) + " / " + c.cacheHome);
    ScopedEnv dataHome("XDG_DATA_HOME", c.dataHome);
    ScopedEnv cacheHome("XDG_CACHE_HOME", c.cacheHome);
    EXPECT_EQ(userDataDir(), std::filesystem::path(c.data));
    EXPECT_EQ(earlierUserDataDir(), std::filesystem::path(c.earlier));
  }
}

// The country of the usage report comes from the locale: LC_ALL first, then LANG.
TEST(UserCountry, TerritoryOfTheLocale) {
  struct Case {
    const char* lcAll;  // null: unset
    const char* lang;
    const char* want;
  } cases[] = {
      {nullptr, "de_DE.UTF-8", "DE"},
      {"fr_BE.UTF-8", "de_DE.UTF-8", "BE"},
      {"", "de_AT", "AT"},  // an empty LC_ALL counts as unset
      {nullptr, "sr_RS@latin", "RS"},
      {nullptr, "en_gb.utf8", "GB"},
      {nullptr, "C.UTF-8", ""},
      {nullptr, "POSIX", ""},
      {nullptr, "es_419.UTF-8", ""},
      {"C", "de_DE.UTF-8", ""},  // LC_ALL decides when set
      {nullptr, nullptr, ""},
  };
  auto set = [](const char* name, const char* value) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  };
  const char* savedAll = std::getenv("LC_ALL");
  const char* savedLang = std::getenv("LANG");
  std::optional<std::string> keepAll, keepLang;
  if (savedAll) keepAll = savedAll;
  if (savedLang) keepLang = savedLang;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "(unset)") + " / " + (c.lang ? c.lang : "(unset)"));
    set("LC_ALL", c.lcAll);
    set("LANG", c.lang);
    EXPECT_EQ(userCountry(), c.want);
  }
  set("LC_ALL", keepAll ? keepAll->c_str() : nullptr);
  set("LANG", keepLang ? keepLang->c_str() : nullptr);
}

}  // namespace
}  // namespace vnl
