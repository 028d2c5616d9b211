// kovrin-cli watch over a site with folders linked into it, and over pages written while
// its first walk runs: a child process over real folders, judged by what it reported.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/posix/watcher.h"
#include "support/infected_pages.h"
#include "support/temp_dir.h"

namespace kovrin::test {
namespace {

namespace fs = std::filesystem;

// Root's watch (fanotify) and nobody's (inotify), each with --follow-links: the folder
// root linked in is repaired by the first walk and watched from then on; a link that
// another user placed, in a folder of that user's, is named and never followed.
class WatchFollowsLinks : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Backends, WatchFollowsLinks, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AsNobody" : "AsRoot"; });

TEST_P(WatchFollowsLinks, ALinkedFolderIsWatchedAndAnotherUsersLinkIsNamed) {
  const bool asNobody = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a link to another user";
  if (asNobody && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv to run the watch as nobody";
  constexpr uid_t kOther = 1;  // daemon: neither root nor nobody
  TempDir dir;
  fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path site = dir.Path() / "site";
  const fs::path outside = dir.Path() / "outside";
  const fs::path victim = dir.Path() / "victim";
  for (const fs::path& folder : {site / "uploads", outside, victim}) fs::create_directories(folder);
  fs::permissions(outside, fs::perms::all);  // nobody's watch cuts the pages there
  fs::create_directory_symlink(outside, site / "linked");
  fs::create_directory_symlink(victim, site / "uploads" / "other");
  ASSERT_EQ(::lchown((site / "uploads" / "other").c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chown((site / "uploads").c_str(), kOther, kOther), 0);
  WriteInPieces(outside / "before.html", InfectedPage(), 1);
  WriteInPieces(victim / "index.html", InfectedPage(), 1);

  std::vector<std::string> args{"--repair", "--no-journal", "--json", "--follow-links", site.string()};
  Watcher watch(args, asNobody);
  ASSERT_TRUE(watch.Started());
  const std::string linked = (site / "linked").string();
  ASSERT_TRUE(watch.Reported("first_walk_done")) << watch.Err();
  ASSERT_TRUE(watch.ReportedAll({linked + "/before.html"}, "repaired")) << watch.Err();
  // Written into the linked folder after the first walk: its own watch tells of it.
  WriteInPieces(outside / "after.html", InfectedPage(), 1);
  ASSERT_TRUE(watch.ReportedAll({linked + "/after.html"}, "repaired")) << watch.Err();
  WriteInPieces(victim / "later.html", InfectedPage(), 1);
  WriteInPieces(site / "last.html", InfectedPage(), 1);
  ASSERT_TRUE(watch.ReportedAll({(site / "last.html").string()}, "repaired")) << watch.Err();
  ASSERT_EQ(watch.Stop(SIGTERM), 0) << watch.Err();

  std::set<std::string> watched;
  std::map<std::string, std::string> skipped;
  for (const Json& object : watch.Objects()) {
    if (object.value("event", "") == "watching") watched.insert(object["path"].value("text", ""));
    if (object.value("type", "") == "skipped") skipped[object["path"].value("text", "")] = object.value("reason", "");
    if (object.value("type", "") == "page") {
      EXPECT_EQ(object["path"].value("text", "").find(victim.string()), std::string::npos) << object;
    }
  }
  EXPECT_EQ(watched, (std::set<std::string>{site.string(), linked})) << watch.Err();
  EXPECT_EQ(skipped[(site / "uploads" / "other").string() + "/"], "untrusted_link");
  EXPECT_EQ(ReadAll((victim / "index.html").string()), InfectedPage());
  EXPECT_EQ(ReadAll((victim / "later.html").string()), InfectedPage());
  for (const char* page : {"before.html", "after.html"}) {
    EXPECT_EQ(ReadAll((outside / page).string()), RepairedPage()) << page;
  }
  const Json summary = watch.Objects().back();
  ASSERT_EQ(summary.value("type", ""), "summary") << summary;
  EXPECT_EQ(summary["repaired"], 3) << summary;
  EXPECT_EQ(summary["errors"], 0) << summary;
}

// Pages written while the first walk goes through a site: each is looked at one look at
// a time, whether the walk or its change comes first, so each is reported repaired
// once and the summary counts each once.
TEST(WatchTest, APageWrittenDuringTheFirstWalkIsRepairedOnce) {
  TempDir dir;
  const fs::path site = dir.Path() / "site";
  for (int i = 0; i < 40; ++i) {
    const fs::path folder = site / std::to_string(i);
    fs::create_directories(folder);
    for (int j = 0; j < 100; ++j) std::ofstream(folder / (std::to_string(j) + ".html")) << "<html>clean</html>";
  }
  Watcher watch({"--repair", "--no-journal", "--json", site.string()});
  ASSERT_TRUE(watch.Started());
  ASSERT_TRUE(watch.Reported("watching")) << watch.Err();
  // Into the folders the walk goes through, as it goes.
  std::set<std::string> pages;
  for (int i = 0; i < 400; ++i) {
    const fs::path page = site / std::to_string(i % 40) / ("new" + std::to_string(i) + ".html");
    std::ofstream(page, std::ios::binary) << InfectedPage();
    pages.insert(page.string());
  }
  ASSERT_TRUE(watch.ReportedAll(pages, "repaired")) << watch.Err();
  ASSERT_TRUE(watch.Reported("first_walk_done")) << watch.Err();
  ASSERT_EQ(watch.Stop(SIGTERM), 0) << watch.Err();
  std::map<std::string, int> reports;
  for (const Json& object : watch.Objects()) {
    if (object.value("type", "") == "page") ++reports[object["path"].value("text", "")];
  }
  for (const std::string& page : pages) EXPECT_EQ(reports[page], 1) << page;
  EXPECT_EQ(reports.size(), pages.size());
  const Json summary = watch.Objects().back();
  ASSERT_EQ(summary.value("type", ""), "summary") << summary;
  EXPECT_EQ(summary["repaired"], pages.size()) << summary;
  EXPECT_EQ(summary["errors"], 0) << summary;
}

}  // namespace
}  // namespace kovrin::test
