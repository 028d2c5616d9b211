// kovrin-cli watch as a service runs it: a child process over a real site, pages written
// into it by every way a site is uploaded, each reported repaired by the watch, then
// SIGTERM. The pages are cut, the summary counts them, the journal is whole and undo
// puts every page back. Waits poll the child's output within generous bounds and judge
// by what it reported, never by how long it took.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/posix/watcher.h"
#include "cli/run_program.h"
#include "support/infected_pages.h"
#include "support/temp_dir.h"

namespace kovrin::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// One way a page reaches the site: it writes below site (staging beside it when it
// needs to) and returns the pages the watch must repair.
struct Upload {
  const char* name;
  std::function<std::vector<fs::path>(const fs::path& site, const fs::path& staging)> write;
};

const Upload kUploads[] = {
    {"one write",
     [](const fs::path& site, const fs::path&) {
       const fs::path page = site / "single.html";
       WriteInPieces(page, InfectedPage(), 1);
       return std::vector<fs::path>{page};
     }},
    {"several writes, then the close",
     [](const fs::path& site, const fs::path&) {
       const fs::path page = site / "pieces.htm";
       WriteInPieces(page, InfectedPage(), 8);
       return std::vector<fs::path>{page};
     }},
    {"written under another name, then renamed",
     [](const fs::path& site, const fs::path&) {
       const fs::path page = site / "renamed.html";
       WriteInPieces(site / "upload.part", InfectedPage(), 2);
       fs::rename(site / "upload.part", page);
       return std::vector<fs::path>{page};
     }},
    {"a folder of 100 pages moved in",
     [](const fs::path& site, const fs::path& staging) {
       std::vector<fs::path> pages;
       fs::create_directories(staging / "batch");
       for (int i = 0; i < 100; ++i) {
         const std::string name = std::to_string(i).append(".html");
         WriteInPieces(staging / "batch" / name, InfectedPage(), 1);
         pages.push_back(site / "batch" / name);
       }
       fs::rename(staging / "batch", site / "batch");
       return pages;
     }},
    {"nested folders created and filled at once",
     [](const fs::path& site, const fs::path&) {
       std::vector<fs::path> pages;
       fs::path folder = site;
       for (const char* name : {"n1", "n2", "n3"}) {
         folder /= name;
         fs::create_directory(folder);
         pages.push_back(folder / "deep.html");
         WriteInPieces(pages.back(), InfectedPage(), 1);
       }
       return pages;
     }},
};

// Root's watch (fanotify, with a journal that undo then reads) and an unprivileged
// user's (inotify, without a journal: it has no journal folder here).
class WatchAsUser : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Backends, WatchAsUser, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AsNobody" : "AsRoot"; });

TEST_P(WatchAsUser, RepairsEveryPageAsItArrives) {
  const bool asNobody = GetParam();
  if (asNobody && (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))) {
    GTEST_SKIP() << "needs root and setpriv to run the watch as nobody";
  }
  TempDir dir;
  fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path site = dir.Path() / "site";
  const fs::path staging = dir.Path() / "staging";
  const fs::path outside = dir.Path() / "outside";
  fs::create_directories(site / ".git");
  fs::create_directories(staging);
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, site / "linked");
  // Before the watch began: the first repair takes it.
  WriteInPieces(site / "before.html", InfectedPage(), 1);

  std::vector<std::string> args{"--repair", "--json", site.string()};
  if (asNobody) args.insert(args.begin(), "--no-journal");
  Watcher watch(args, asNobody);
  ASSERT_TRUE(watch.Started());
  ASSERT_TRUE(watch.Reported("watching")) << watch.Err();
  // Root may fall back to inotify where the system refuses fanotify; nobody never has it.
  if (asNobody) {
    EXPECT_EQ(watch.Objects().front().value("backend", ""), "inotify");
  }
  std::vector<fs::path> repaired{site / "before.html"};
  for (const Upload& upload : kUploads) {
    SCOPED_TRACE(upload.name);
    const std::vector<fs::path> pages = upload.write(site, staging);
    std::set<std::string> paths;
    for (const fs::path& page : pages) paths.insert(page.string());
    ASSERT_TRUE(watch.ReportedAll(paths, "repaired")) << watch.Err();
    repaired.insert(repaired.end(), pages.begin(), pages.end());
  }
  // Neither a folder beginning with a period nor a link is looked into. The watch
  // reports in the order it is told, so once the page written after them is reported,
  // they would have been too.
  WriteInPieces(site / ".git" / "hidden.html", InfectedPage(), 1);
  WriteInPieces(outside / "through-link.html", InfectedPage(), 1);
  WriteInPieces(site / "last.html", InfectedPage(), 1);
  ASSERT_TRUE(watch.ReportedAll({(site / "last.html").string()}, "repaired"));
  repaired.push_back(site / "last.html");

  ASSERT_EQ(watch.Stop(SIGTERM), 0) << watch.Err();
  const std::vector<Json> objects = watch.Objects();
  ASSERT_FALSE(objects.empty());
  std::set<std::string> reported;
  for (const Json& object : objects) {
    if (object.value("type", "") != "page") continue;
    EXPECT_EQ(object["status"], "repaired") << object;
    EXPECT_TRUE(object.contains("time")) << object;
    reported.insert(object["path"].value("text", ""));
  }
  EXPECT_EQ(reported.count((site / ".git" / "hidden.html").string()), 0u);
  EXPECT_EQ(ReadAll((site / ".git" / "hidden.html").string()), InfectedPage());
  EXPECT_EQ(ReadAll((outside / "through-link.html").string()), InfectedPage());
  for (const fs::path& page : repaired) EXPECT_EQ(ReadAll(page.string()), RepairedPage()) << page;

  const Json& summary = objects.back();
  ASSERT_EQ(summary.value("type", ""), "summary") << summary;
  EXPECT_EQ(summary["command"], "watch");
  EXPECT_EQ(summary["repaired"], repaired.size());
  EXPECT_EQ(summary["infected"], repaired.size());
  EXPECT_EQ(summary["errors"], 0);
  EXPECT_EQ(summary["rescans"], 0);
  EXPECT_EQ(summary["stopped_by"], "SIGTERM");
  EXPECT_EQ(summary["interrupted"], false);
  if (asNobody) {
    EXPECT_TRUE(summary["journal"].is_null()) << summary;
    return;
  }
  ASSERT_TRUE(summary["journal"].is_object()) << summary;

  const ProgramRun undo = RunCli({"undo", "--json", summary["journal"]["text"].get<std::string>()});
  EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
  for (const fs::path& page : repaired) EXPECT_EQ(ReadAll(page.string()), InfectedPage()) << page;
}

// SIGTERM in the middle of a burst of pages: each page is as it was or exactly cut, the
// summary is written, and undo puts back every cut the journal holds.
TEST(WatchTest, StopsWholeInTheMiddleOfABurst) {
  TempDir dir;
  const fs::path site = dir.Path() / "site";
  fs::create_directories(site);
  Watcher watch({"--repair", "--json", "--no-initial", site.string()});
  ASSERT_TRUE(watch.Started());
  ASSERT_TRUE(watch.Reported("watching")) << watch.Err();
  std::vector<fs::path> pages;
  for (int i = 0; i < 400; ++i) pages.push_back(site / std::to_string(i).append(".html"));
  std::thread writer([&] {
    for (const fs::path& page : pages) WriteInPieces(page, InfectedPage(), 1);
  });
  // Stopped once the watch has cut something, while the burst goes on.
  const bool cutSome = watch.WaitFor([](const std::vector<Json>& objects) {
    for (const Json& object : objects) {
      if (object.value("status", "") == "repaired") return true;
    }
    return false;
  });
  const int exitCode = watch.Stop(SIGTERM);
  writer.join();
  ASSERT_TRUE(cutSome) << watch.Err();
  EXPECT_EQ(exitCode, 0) << watch.Err();
  const std::vector<Json> objects = watch.Objects();
  const Json& summary = objects.back();
  ASSERT_EQ(summary.value("type", ""), "summary") << summary;
  EXPECT_EQ(summary["stopped_by"], "SIGTERM");
  std::set<std::string> reported;
  for (const Json& object : objects) {
    if (object.value("status", "") == "repaired") reported.insert(object["path"].value("text", ""));
  }
  EXPECT_EQ(summary["repaired"], reported.size());
  for (const fs::path& page : pages) {
    const std::string bytes = ReadAll(page.string());
    EXPECT_EQ(bytes, reported.count(page.string()) > 0 ? RepairedPage() : InfectedPage()) << page;
  }
  ASSERT_TRUE(summary["journal"].is_object()) << summary;
  const ProgramRun undo = RunCli({"undo", "--json", summary["journal"]["text"].get<std::string>()});
  EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
  for (const fs::path& page : pages) EXPECT_EQ(ReadAll(page.string()), InfectedPage()) << page;
}

// More changes than the system queues while the watch cannot take them (the process
// stopped): the queue overflows, the watch says so, walks the site again and repairs
// every infected page of the burst.
TEST(WatchTest, AnOverflowIsARescanThatMissesNoPage) {
  TempDir dir;
  const fs::path site = dir.Path() / "site";
  fs::create_directories(site);
  Watcher watch({"--repair", "--no-journal", "--json", "--no-initial", site.string()});
  ASSERT_TRUE(watch.Started());
  ASSERT_TRUE(watch.Reported("watching")) << watch.Err();
  const std::string backend = watch.Objects().front().value("backend", "");
  std::ifstream limit("/proc/sys/fs/" + backend + "/max_queued_events");
  std::size_t queued = 0;
  if (!(limit >> queued) || queued > 100000) GTEST_SKIP() << "the " << backend << " queue is too long to fill here";
  // Clean pages fill the queue; infected ones at its start, middle and end.
  const std::size_t burst = queued + 1000;
  std::vector<fs::path> infected;
  watch.Signal(SIGSTOP);
  for (std::size_t i = 0; i < burst; ++i) {
    const fs::path page = site / std::to_string(i % 100) / std::to_string(i).append(".html");
    if (i < 100) fs::create_directory(page.parent_path());
    const bool infect = i == 0 || i == burst / 2 || i + 1 == burst;
    std::ofstream(page, std::ios::binary) << (infect ? InfectedPage() : std::string("<html>clean</html>"));
    if (infect) infected.push_back(page);
  }
  watch.Signal(SIGCONT);
  ASSERT_TRUE(watch.Reported("rescan")) << watch.Err();
  std::set<std::string> paths;
  for (const fs::path& page : infected) paths.insert(page.string());
  ASSERT_TRUE(watch.ReportedAll(paths, "repaired")) << watch.Err();
  ASSERT_EQ(watch.Stop(SIGTERM), 0) << watch.Err();
  for (const fs::path& page : infected) EXPECT_EQ(ReadAll(page.string()), RepairedPage()) << page;
  const Json summary = watch.Objects().back();
  ASSERT_EQ(summary.value("type", ""), "summary") << summary;
  EXPECT_GE(summary.value("rescans", 0), 1) << summary;
  EXPECT_EQ(summary["errors"], 0) << summary;
}

// The folder watched, taken away while the watch runs: said, and the watch ends with
// exit code 2 since nothing is left to watch.
TEST(WatchTest, ReportsTheWatchedFolderGone) {
  for (const bool removed : {true, false}) {
    SCOPED_TRACE(removed ? "removed" : "renamed");
    TempDir dir;
    const fs::path site = dir.Path() / "site";
    fs::create_directories(site / "sub");
    Watcher watch({"--json", "--no-initial", site.string()});
    ASSERT_TRUE(watch.Started());
    ASSERT_TRUE(watch.Reported("watching")) << watch.Err();
    if (removed) {
      fs::remove_all(site);
    } else {
      fs::rename(site, dir.Path() / "moved");
    }
    ASSERT_TRUE(watch.Reported("error")) << watch.Err();
    EXPECT_EQ(watch.Wait(), 2) << watch.Err();
    const std::vector<Json> objects = watch.Objects();
    bool named = false;
    for (const Json& object : objects) {
      if (object.value("event", "") == "error") named = object["path"].value("text", "") == site.string();
    }
    EXPECT_TRUE(named);
    EXPECT_EQ(objects.back().value("errors", 0), 1) << objects.back();
  }
}

}  // namespace
}  // namespace kovrin::test
