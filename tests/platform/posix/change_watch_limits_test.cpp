#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../change_observer.h"
#include "platform/change_watch.h"
#include "platform/error_text.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/windows_dir_fixture.h"

// What only Linux can show: inotify's limits, reached for real in a user namespace of
// this test's own (the limits of /proc/sys/user hold per namespace, for everything in
// it, so the machine's own limit is left alone); the watch of a user without
// privileges; a stop from a signal handler; a file system mounted below the root; an
// attacker who swaps folders for links while the watch sets itself up.

namespace kovrin::platform {
namespace {

namespace fs = std::filesystem;

bool WriteText(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// Runs body in a child process and returns what it answered; "skip: why" when the
// child could not be set up. prepare runs first in the child (it changes who it is).
std::string InChild(const std::function<std::string()>& prepare, const std::function<std::string()>& body) {
  int answer[2];
  if (::pipe2(answer, O_CLOEXEC) != 0) return "skip: pipe";
  const pid_t child = ::fork();
  if (child < 0) return "skip: fork";
  if (child == 0) {
    ::close(answer[0]);
    std::string text = prepare();
    if (text.empty()) text = body();
    [[maybe_unused]] const ssize_t written = ::write(answer[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(answer[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(answer[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

// A new user namespace (this user as its root) with at most watches inotify watches.
std::function<std::string()> UserNamespaceWithWatches(int watches) {
  return [watches]() -> std::string {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER) != 0) return std::string("skip: no user namespace: ") + std::strerror(errno);
    if (!WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteText("/proc/self/setgroups", "deny") ||
        !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return "skip: cannot map the user namespace";
    }
    if (!WriteText("/proc/sys/user/max_inotify_watches", std::to_string(watches))) {
      return "skip: cannot set the namespace's watch limit";
    }
    return "";
  };
}

std::string Outcome(ErrorCode code, const ChangeWatch& watch) {
  return "code " + std::to_string(code) + "; backend " + BackendName(watch.Backend()) + "; " + SystemErrorText(code);
}

TEST(ChangeWatchLimits, ReachedAtTheStartFailsTheStartClearly) {
  test::TempDir site;
  for (int i = 0; i < 10; ++i) fs::create_directories(site.Path() / ("folder" + std::to_string(i)));
  const std::string outcome = InChild(UserNamespaceWithWatches(5), [&] {
    ChangeWatch watch;
    return Outcome(watch.Start(site.Path().string()), watch);
  });
  if (outcome.starts_with("skip:")) GTEST_SKIP() << outcome;
  EXPECT_NE(outcome.find("code 1816; backend none"), std::string::npos) << outcome;
  EXPECT_NE(outcome.find("fs.inotify.max_user_watches"), std::string::npos) << outcome;
  EXPECT_NE(outcome.find("sysctl -w fs.inotify.max_user_watches="), std::string::npos) << outcome;
  EXPECT_NE(outcome.find("user.max_inotify_watches = 5"), std::string::npos) << outcome;
}

TEST(ChangeWatchLimits, ReachedByNewFoldersEndsTheWatchClearly) {
  test::TempDir site;
  fs::create_directories(site.Path() / "one");
  const std::string outcome = InChild(UserNamespaceWithWatches(6), [&] {
    ChangeWatch watch;
    // fanotify is asked for, and refused in a user namespace: inotify it is.
    if (ErrorCode code = watch.Start(site.Path().string())) return "start: " + Outcome(code, watch);
    for (int i = 0; i < 10; ++i) fs::create_directories(site.Path() / ("new" + std::to_string(i)));
    std::vector<Change> changes;
    ErrorCode code = kSuccess;
    for (int round = 0; round < 100 && code == kSuccess; ++round) code = watch.Wait(changes, 200);
    return Outcome(code, watch);
  });
  if (outcome.starts_with("skip:")) GTEST_SKIP() << outcome;
  EXPECT_NE(outcome.find("code 1816; backend inotify"), std::string::npos) << outcome;
  EXPECT_NE(outcome.find("fs.inotify.max_user_watches"), std::string::npos) << outcome;
}

TEST(ChangeWatchAsAnyUser, InotifyWatchesWhatTheUserMayReadAndSaysWhatNot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  test::TempDir site;
  fs::permissions(site.Path(), fs::perms::all);  // the user writes its pages here
  fs::create_directories(site.Path() / "secret");
  fs::permissions(site.Path() / "secret", fs::perms::owner_all, fs::perm_options::replace);
  const auto becomeNobody = []() -> std::string {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      return std::string("skip: cannot become nobody: ") + std::strerror(errno);
    }
    return "";
  };
  const std::string outcome = InChild(becomeNobody, [&] {
    test::ChangeObserver observer(site.Path());
    if (observer.Started()) return "start failed " + std::to_string(observer.Started());
    std::ofstream(site.Path() / "page.htm") << "<html>";
    if (!observer.Knows("page.htm", std::chrono::seconds(30))) return std::string("page.htm never told");
    std::string text = std::string("backend ") + BackendName(observer.Watch().Backend());
    for (const Change& change : observer.Log()) {
      if (change.kind == ChangeKind::FolderNotWatched) {
        text += "; not watched " + test::Joined(change.path) + " (" + std::to_string(change.code) + ")";
      }
    }
    return text;
  });
  if (outcome.starts_with("skip:")) GTEST_SKIP() << outcome;
  EXPECT_EQ(outcome, "backend inotify; not watched secret (5)");
}

ChangeWatch* signalled = nullptr;

void StopOnSignal(int) { signalled->Stop(); }

TEST(ChangeWatchStop, AStopFromASignalHandlerEndsTheWait) {
  test::TempDir site;
  ChangeWatch watch;
  ASSERT_EQ(watch.Start(site.Path().string()), kSuccess);
  signalled = &watch;
  struct sigaction action {
  }, before{};
  action.sa_handler = StopOnSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
  const pthread_t waiter = ::pthread_self();
  std::thread sender([waiter] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::pthread_kill(waiter, SIGUSR1);
  });
  std::vector<Change> changes;
  const ErrorCode code = watch.Wait(changes);
  sender.join();
  ::sigaction(SIGUSR1, &before, nullptr);
  signalled = nullptr;
  EXPECT_EQ(code, kOperationAborted);
}

TEST(ChangeWatchMounts, AFileSystemMountedBelowTheRootIsWatchedOrSaidNotToBe) {
  for (const bool wholeFileSystem : {false, true}) {
    SCOPED_TRACE(wholeFileSystem ? "whole file system" : "each folder");
    test::TempDir site;
    const fs::path mount = site.Path() / "mounted";
    fs::create_directories(mount);
    if (::mount("kovrin-test", mount.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    {
      WatchOptions options;
      options.wholeFileSystem = wholeFileSystem;
      test::ChangeObserver observer(site.Path(), options);
      ASSERT_EQ(observer.Started(), kSuccess);
      std::ofstream(mount / "page.htm") << "<html>";
      const bool told = observer.PumpUntil(
          [&] {
            return observer.TimesTold("mounted/page.htm") > 0 || observer.Count(ChangeKind::FolderNotWatched) > 0;
          },
          std::chrono::seconds(30));
      EXPECT_TRUE(told) << BackendName(observer.Watch().Backend());
      for (const Change& change : observer.Log()) {
        if (change.kind == ChangeKind::FolderNotWatched) {
          EXPECT_EQ(test::Joined(change.path), "mounted");
        }
      }
    }
    ::umount2(mount.c_str(), MNT_DETACH);
  }
}

// Another user swaps folders of the site with links to folders outside it, over and
// over, while watches start and follow the renames: whatever the timing, nothing
// outside the site is ever watched, and the site's own folders are.
TEST(ChangeWatchUnderAttack, FoldersSwappedWithLinksInALoopNeverPutAWatchOutside) {
  const std::string swapper = test::SwapperPath();
  if (swapper.empty()) GTEST_SKIP() << "only Linux swaps two names in one step";
  constexpr int kPairs = 20;
  for (const bool wholeFileSystem : {false, true}) {
    SCOPED_TRACE(wholeFileSystem ? "whole file system" : "each folder");
    test::TempDir dir;
    const fs::path site = dir.Path() / "site";
    for (int i = 0; i < kPairs; ++i) {
      const std::string n = std::to_string(i);
      fs::create_directories(site / ("dir-" + n) / "inner");
      fs::create_directories(dir.Path() / "outside" / ("other-" + n) / "inner");
      fs::create_directory_symlink(dir.Path() / "outside" / ("other-" + n), site / ("dir-" + n + ".swap"));
    }
    WatchOptions options;
    options.wholeFileSystem = wholeFileSystem;
    std::unique_ptr<test::ChangeObserver> observer;
    {
      test::ScopedEnv env("KOVRIN_SWAP_DIR", site.string());
      test::ChildProcess attacker(swapper);
      ASSERT_TRUE(attacker.Started());
      for (int run = 0; run < 10; ++run) {
        observer = std::make_unique<test::ChangeObserver>(site, options);
        ASSERT_EQ(observer->Started(), kSuccess);
        observer->PumpUntil([] { return false; }, std::chrono::milliseconds(200));
        ASSERT_EQ(observer->Failure(), kSuccess);
      }
    }
    ASSERT_TRUE(observer->Settle());  // the attack's own news all taken
    const std::size_t overflows = observer->Count(ChangeKind::Overflow);
    for (int i = 0; i < kPairs; ++i) {
      const std::string n = std::to_string(i);
      std::ofstream(dir.Path() / "outside" / ("other-" + n) / "probe.htm") << "<html>";
      std::ofstream(dir.Path() / "outside" / ("other-" + n) / "inner" / "probe.htm") << "<html>";
    }
    // Each real folder of the site, under whichever of its two names it ended, is watched.
    std::vector<std::string> pages;
    for (int i = 0; i < kPairs; ++i) {
      for (const std::string& name : {"dir-" + std::to_string(i), "dir-" + std::to_string(i) + ".swap"}) {
        if (fs::is_symlink(site / name)) continue;
        pages.push_back(name + "/inner/page.htm");
        std::ofstream(site / pages.back()) << "<html>";
      }
    }
    ASSERT_EQ(pages.size(), static_cast<std::size_t>(kPairs));
    EXPECT_TRUE(observer->PumpUntil([&] {
      for (const std::string& page : pages) {
        if (observer->TimesTold(page) == 0 && observer->Count(ChangeKind::Overflow) == overflows) return false;
      }
      return true;
    }));
    ASSERT_TRUE(observer->Settle());
    for (const std::string& told : observer->Told()) EXPECT_EQ(told.find("probe"), std::string::npos) << told;
  }
}

}  // namespace
}  // namespace kovrin::platform
