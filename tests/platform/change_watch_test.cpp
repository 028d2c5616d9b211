#include "platform/change_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "change_observer.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "support/file_holds.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"
#include "under_wine.h"

// Real folders, real writes, the system's own notifications. Each case runs once per
// backend: inotify and fanotify on Linux (fanotify as root only), ReadDirectoryChangesW
// on Windows.

namespace kovrin::platform {
namespace {

namespace fs = std::filesystem;
using test::ChangeObserver;

bool OnLinux(const ChangeWatch& watch) { return watch.Backend() != WatchBackend::ReadDirectoryChanges; }

void WritePage(const fs::path& path, const std::string& text = "<html><body>page</body></html>") {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// stem, n and tail run together ("p", 3, ".htm": "p3.htm").
std::string Numbered(const char* stem, int n, const char* tail = "") {
  std::string name = stem;
  name += std::to_string(n);
  name += tail;
  return name;
}

// The parameter: watch the whole file system where the system allows it.
class ChangeWatchTest : public ::testing::TestWithParam<bool> {
 protected:
  // Starts watching root (the test's site by default); skips the test where this
  // backend does not run here.
  void Begin(WatchOptions options = {}, const fs::path& root = {}) {
    options.wholeFileSystem = GetParam();
    observer_ = std::make_unique<ChangeObserver>(root.empty() ? site_.Path() : root, options);
    ASSERT_EQ(observer_->Started(), kSuccess);
    const WatchBackend backend = observer_->Watch().Backend();
    if (GetParam() && backend == WatchBackend::ReadDirectoryChanges) GTEST_SKIP() << "Windows has one backend";
    if (GetParam() && backend != WatchBackend::Fanotify) GTEST_SKIP() << "fanotify needs root (CAP_SYS_ADMIN)";
    if (!GetParam() && backend == WatchBackend::Fanotify) FAIL() << "fanotify where inotify was asked for";
  }

  ChangeObserver& Observer() { return *observer_; }
  fs::path Site(const std::string& name) const { return site_.Path() / fs::path(name); }

  test::TempDir site_;
  test::TempDir outside_;  // a sibling of the site on the same file system
  std::unique_ptr<ChangeObserver> observer_;
};

#define BEGIN_WATCH(...)                       \
  ASSERT_NO_FATAL_FAILURE(Begin(__VA_ARGS__)); \
  if (IsSkipped()) return

TEST_P(ChangeWatchTest, PagesWrittenWhileWatchingAreToldOnceClosed) {
  fs::create_directories(Site("a/b"));
  BEGIN_WATCH();
  const std::vector<std::string> pages = {"index.htm", "a/page.htm", "a/b/deep.htm"};
  for (const std::string& page : pages) WritePage(Site(page));
  ASSERT_TRUE(Observer().PumpUntil([&] {
    for (const std::string& page : pages) {
      if (Observer().TimesTold(page) == 0) return false;
    }
    return true;
  })) << "failure "
      << Observer().Failure();
  ASSERT_TRUE(Observer().Settle());
  if (OnLinux(Observer().Watch())) {
    for (const std::string& page : pages) EXPECT_EQ(Observer().TimesTold(page), 1u) << page;
  }
  EXPECT_EQ(Observer().Count(ChangeKind::Overflow), 0u);
}

TEST_P(ChangeWatchTest, APageWrittenInRoundsIsToldAtItsClose) {
  BEGIN_WATCH();
  const bool closeIsTold = OnLinux(Observer().Watch());  // Windows tells each write
  {
    std::ofstream page(Site("rounds.htm"), std::ios::binary);
    for (int round = 0; round < 3; ++round) {
      page << "<p>round " << round << "</p>\n";
      page.flush();
      ASSERT_TRUE(Observer().Settle());
      if (closeIsTold) {
        EXPECT_EQ(Observer().TimesTold("rounds.htm"), 0u) << "told before its close, round " << round;
      }
    }
  }
  ASSERT_TRUE(Observer().PumpUntil([&] { return Observer().TimesTold("rounds.htm") > 0; }));
  ASSERT_TRUE(Observer().Settle());
  if (closeIsTold) {
    EXPECT_EQ(Observer().TimesTold("rounds.htm"), 1u);
  }
}

TEST_P(ChangeWatchTest, APageRenamedIntoPlaceIsToldAsMovedIn) {
  BEGIN_WATCH();
  // Written under a temporary name and renamed, as editors and uploads do; and moved in
  // from outside the tree.
  WritePage(Site("page.htm.part"));
  fs::rename(Site("page.htm.part"), Site("page.htm"));
  WritePage(outside_.Path() / "moved.htm");
  fs::rename(outside_.Path() / "moved.htm", Site("moved.htm"));
  ASSERT_TRUE(Observer().PumpUntil(
      [&] { return Observer().Known().contains("page.htm") && Observer().Known().contains("moved.htm"); }));
  bool renamed = false, moved = false;
  for (const Change& change : Observer().Log()) {
    if (change.kind != ChangeKind::FileMovedIn) continue;
    renamed |= test::Joined(change.path) == "page.htm";
    moved |= test::Joined(change.path) == "moved.htm";
  }
  EXPECT_TRUE(renamed);
  // Windows tells a file moved in from outside the tree as added: written.
  EXPECT_TRUE(moved || (!OnLinux(Observer().Watch()) && Observer().TimesTold("moved.htm") > 0));
}

TEST_P(ChangeWatchTest, AFolderOfAHundredPagesMovedInIsWalkedAndWatched) {
  BEGIN_WATCH();
  for (int i = 0; i < 100; ++i) WritePage(outside_.Path() / "batch" / ("page" + std::to_string(i) + ".htm"));
  fs::rename(outside_.Path() / "batch", Site("batch"));
  ASSERT_TRUE(Observer().PumpUntil([&] {
    for (int i = 0; i < 100; ++i) {
      if (!Observer().Known().contains("batch/page" + std::to_string(i) + ".htm")) return false;
    }
    return true;
  }));
  EXPECT_GE(Observer().Count(ChangeKind::FolderAdded), 1u);
  WritePage(Site("batch/after.htm"));
  EXPECT_TRUE(Observer().PumpUntil([&] { return Observer().TimesTold("batch/after.htm") > 0; }));
}

TEST_P(ChangeWatchTest, NestedFoldersCreatedAndFilledAtOnceLoseNothing) {
  BEGIN_WATCH();
  // The race: pages land in a folder before its watch can exist. The writer does not
  // wait for the watch; everything must still come to be known, by event or walk.
  std::vector<std::string> pages;
  std::vector<std::string> deepest;
  for (int tree = 0; tree < 20; ++tree) {
    fs::path folder = Numbered("t", tree);
    for (int level = 0; level < 5; ++level) {
      for (int i = 0; i < 3; ++i) pages.push_back((folder / Numbered("p", i, ".htm")).generic_string());
      if (level < 4) folder /= Numbered("l", level);
    }
    deepest.push_back(folder.generic_string());
  }
  std::atomic<bool> written{false};
  std::thread writer([&] {
    for (const std::string& page : pages) WritePage(Site(page));
    written = true;
  });
  const bool all = Observer().PumpUntil([&] {
    if (!written) return false;
    for (const std::string& page : pages) {
      if (!Observer().Known().contains(page)) return false;
    }
    return true;
  });
  writer.join();
  ASSERT_TRUE(all) << "failure " << Observer().Failure();
  // And every folder of it is watched now.
  for (const std::string& folder : deepest) WritePage(Site(folder + "/after.htm"));
  EXPECT_TRUE(Observer().PumpUntil([&] {
    for (const std::string& folder : deepest) {
      if (Observer().TimesTold(folder + "/after.htm") == 0) return false;
    }
    return true;
  }));
}

// A folder written to often outside the tree (or in a period folder) may be passed over
// by the system itself; once moved into the tree, all that is written there is told.
TEST_P(ChangeWatchTest, FoldersBusyOutsideAreToldOnceMovedIn) {
  if (test::UnderWine()) GTEST_SKIP() << "Wine 8 goes on naming a renamed folder by its old name";
  fs::create_directories(Site(".hidden"));
  BEGIN_WATCH();
  for (int i = 0; i < 20; ++i) {
    WritePage(outside_.Path() / "busy/inner/log.htm");
    WritePage(outside_.Path() / "busy/log.htm");
    WritePage(Site(".hidden/log.htm"));
  }
  ASSERT_TRUE(Observer().Settle());
  fs::rename(outside_.Path() / "busy", Site("busy"));
  fs::rename(Site(".hidden"), Site("shown"));
  // Walked once told they came; then each page written there is told by its own news.
  for (const char* page : {"busy/inner/log.htm", "busy/log.htm", "shown/log.htm"}) {
    ASSERT_TRUE(Observer().Knows(page)) << page;
  }
  const char* const after[] = {"busy/inner/after.htm", "busy/after.htm", "shown/after.htm"};
  for (const char* page : after) WritePage(Site(page));
  EXPECT_TRUE(Observer().PumpUntil([&] {
    for (const char* page : after) {
      if (Observer().TimesTold(page) == 0) return false;
    }
    return true;
  }));
}

TEST_P(ChangeWatchTest, AFolderRenamedInTheTreeTakesItsPlaceAlong) {
  if (test::UnderWine()) GTEST_SKIP() << "Wine 8 goes on naming a renamed folder by its old name";
  fs::create_directories(Site("old/inner"));
  BEGIN_WATCH();
  fs::rename(Site("old"), Site("new"));
  WritePage(Site("new/inner/page.htm"));
  ASSERT_TRUE(Observer().PumpUntil([&] { return Observer().TimesTold("new/inner/page.htm") > 0; }));
  // Moved out of the tree: no longer watched, and nothing of it told.
  fs::rename(Site("new"), outside_.Path() / "gone");
  WritePage(outside_.Path() / "gone/inner/away.htm");
  ASSERT_TRUE(Observer().Settle());
  for (const std::string& told : Observer().Told()) EXPECT_EQ(told.find("away"), std::string::npos) << told;
}

TEST_P(ChangeWatchTest, PeriodFoldersLinksAndOtherPlacesAreLeftAlone) {
  fs::create_directories(Site(".hidden"));
  fs::create_directories(Site("a/.git"));
  fs::create_directories(outside_.Path() / "target");
  test::FolderLink link(Site("link"), outside_.Path() / "target");
  ASSERT_TRUE(link.Made()) << link.Why();
  BEGIN_WATCH();
  WritePage(Site(".hidden/x.htm"));
  WritePage(Site("a/.git/y.htm"));
  WritePage(Site(".new/z.htm"));  // a period folder made while watching
  WritePage(Site("link/through.htm"));
  WritePage(outside_.Path() / "target/beside.htm");
  WritePage(outside_.Path() / "elsewhere.htm");
  ASSERT_TRUE(Observer().Settle());
  for (const std::string& told : Observer().Told()) EXPECT_EQ(told, "settle.htm");
  for (const Change& change : Observer().Log()) {
    EXPECT_NE(change.kind, ChangeKind::FolderAdded) << test::Joined(change.path);
  }
}

TEST_P(ChangeWatchTest, PeriodFoldersAreWatchedWhenAskedLinksNever) {
  fs::create_directories(Site(".hidden"));
  fs::create_directories(outside_.Path() / "target");
  test::FolderLink link(Site("link"), outside_.Path() / "target");
  ASSERT_TRUE(link.Made()) << link.Why();
  WatchOptions everything;
  everything.enter = [](const RelativePath&) { return true; };
  BEGIN_WATCH(everything);
  WritePage(Site(".hidden/x.htm"));
  WritePage(Site("link/through.htm"));
  ASSERT_TRUE(Observer().PumpUntil([&] { return Observer().TimesTold(".hidden/x.htm") > 0; }));
  ASSERT_TRUE(Observer().Settle());
  for (const std::string& told : Observer().Told()) EXPECT_EQ(told.find("through"), std::string::npos) << told;
}

TEST_P(ChangeWatchTest, AnOverflowIsToldAndEverythingIsWatchedAfter) {
  fs::create_directories(Site("burst"));
  BEGIN_WATCH();
  std::uint64_t burst = 0;
  if (OnLinux(Observer().Watch())) {
    // Two events a page (created, closed) against the queue's length in events.
    const char* limit = Observer().Watch().Backend() == WatchBackend::Fanotify
                            ? "/proc/sys/fs/fanotify/max_queued_events"
                            : "/proc/sys/fs/inotify/max_queued_events";
    std::ifstream in(limit);
    std::uint64_t queued = 16384;
    in >> queued;
    if (queued > 100000) GTEST_SKIP() << limit << " is " << queued << ": too long a queue to fill here";
    burst = queued + 1000;
  } else {
    burst = 3000;  // a 64 KiB buffer holds some 1,500 names
  }
  // Nobody takes events while the burst runs; a folder made in the middle of it may
  // lose its news, and must be watched all the same afterwards.
  for (std::uint64_t i = 0; i < burst; ++i) {
    if (i == burst / 2) WritePage(Site("late/inside.htm"));
    std::ofstream(Site("burst/p" + std::to_string(i) + ".htm"), std::ios::binary) << "x";
  }
  ASSERT_TRUE(Observer().PumpUntil([&] { return Observer().Count(ChangeKind::Overflow) > 0; }))
      << "no overflow after " << burst << " pages; failure " << Observer().Failure();
  ASSERT_TRUE(Observer().PumpUntil([&] {
    return Observer().Known().contains("late/inside.htm") && Observer().Known().contains("burst/p0.htm") &&
           Observer().Known().contains("burst/p" + std::to_string(burst - 1) + ".htm");
  }));
  WritePage(Site("late/after.htm"));
  EXPECT_TRUE(Observer().PumpUntil([&] { return Observer().TimesTold("late/after.htm") > 0; }));
}

TEST_P(ChangeWatchTest, TheRootDeletedOrRenamedIsTold) {
  for (const bool deleted : {true, false}) {
    SCOPED_TRACE(deleted ? "deleted" : "renamed");
    // Wine deletes a folder only once its last handle is closed, and tells nothing
    // before: the watch's own handle keeps it.
    if (deleted && test::UnderWine()) continue;
    const fs::path root = outside_.Path() / "root";
    fs::create_directories(root / "sub");
    WritePage(root / "sub/page.htm");
    BEGIN_WATCH({}, root);
    if (deleted) {
      fs::remove_all(root);
    } else {
      fs::rename(root, outside_.Path() / "renamed");
    }
    ASSERT_TRUE(Observer().PumpUntil([&] { return Observer().Count(ChangeKind::RootGone) > 0; }))
        << "failure " << Observer().Failure();
    std::vector<Change> changes;
    EXPECT_EQ(Observer().Watch().Wait(changes, 0), kPathNotFound);
    observer_.reset();
    fs::remove_all(outside_.Path() / "renamed");
  }
}

TEST_P(ChangeWatchTest, ARootNamedThroughALinkIsWatchedWhereItLeads) {
  fs::create_directories(Site("sub"));
  test::FolderLink link(outside_.Path() / "site-link", site_.Path());
  ASSERT_TRUE(link.Made()) << link.Why();
  BEGIN_WATCH({}, outside_.Path() / "site-link");
  WritePage(Site("sub/page.htm"));
  EXPECT_TRUE(Observer().PumpUntil([&] { return Observer().TimesTold("sub/page.htm") > 0; }));
  // The identity is that of the folder the link leads to, as a held folder's is.
  Folder site;
  ASSERT_EQ(site.Open(site_.Path().string()), kSuccess);
  FolderIdentity held, watched;
  ASSERT_EQ(site.Identity(held), kSuccess);
  ASSERT_EQ(Observer().Watch().Identity(watched), kSuccess);
  EXPECT_EQ(watched, held);
}

TEST_P(ChangeWatchTest, StopEndsTheWaitFromAnotherThread) {
  BEGIN_WATCH();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Observer().Watch().Stop();
  });
  std::vector<Change> changes;
  const ErrorCode code = Observer().Watch().Wait(changes);
  stopper.join();
  EXPECT_EQ(code, kOperationAborted);
  EXPECT_EQ(Observer().Watch().Wait(changes, 0), kOperationAborted);  // and every later wait
}

INSTANTIATE_TEST_SUITE_P(Backends, ChangeWatchTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WholeFileSystem" : "EachFolder";
                         });

TEST(ChangeWatch, BeforeStartAndOnAMissingRoot) {
  test::TempDir dir;
  ChangeWatch watch;
  std::vector<Change> changes;
  EXPECT_EQ(watch.Backend(), WatchBackend::None);
  EXPECT_EQ(watch.Wait(changes, 0), kInvalidParameter);
  FolderIdentity identity;
  EXPECT_EQ(watch.Identity(identity), kInvalidParameter);
  EXPECT_EQ(watch.Start(dir.File("missing")), kPathNotFound);
  EXPECT_EQ(watch.Backend(), WatchBackend::None);
}

TEST(RetryWhileShared, WaitsForAWriterThatLetsGo) {
  if (!test::ExclusiveHold::Supported()) GTEST_SKIP() << "only Windows keeps others out of an open file";
  test::TempDir dir;
  const std::string path = dir.Write("page.htm", "<html>");
  auto hold = std::make_unique<test::ExclusiveHold>(path);
  ASSERT_TRUE(hold->Held());
  File file;
  EXPECT_EQ(file.OpenReadWrite(path), kSharingViolation);
  // Held past the whole patience: the violation comes back, after the patience.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RetryWhileShared([&] { return file.OpenReadWrite(path); }, 300), kSharingViolation);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    hold.reset();
  });
  EXPECT_EQ(RetryWhileShared([&] { return file.OpenReadWrite(path); }, 10000), kSuccess);
  writer.join();
}

}  // namespace
}  // namespace kovrin::platform
