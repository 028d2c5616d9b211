// A cleaning from start to end without any window: a small site with infected and
// clean pages, collected as Find Files collects them, then repaired.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "discovery/collect_files.h"
#include "engine/repair_run.h"
#include "engine/system_cleanup.h"
#include "support/child_process.h"
#include "support/infected_pages.h"
#include "support/repair_rig.h"
#include "support/temp_dir.h"
#include "support/windows_dir_fixture.h"

namespace kovrin {
namespace {

namespace fs = std::filesystem;

// The path as the directory walk spells it, with the system's own separators.
std::string Native(const std::string& path) { return fs::path(path).make_preferred().string(); }

// A site of pages, some infected, some not, and a file that is not a page.
class Site {
 public:
  Site() {
    using namespace test;
    const std::string payloadOnly = Filler(120) + "filevbs1=\"x\"\r\ns.open (sys & \"\\Kernel.vbs\")\r\n";
    const std::string markerOnly = PageBody() + "<script>s.open (sys & \"\\Kernel.vbs\")</script>";
    const struct {
      std::string name;
      std::string content;
      std::string after;  // the bytes after the cleaning
      bool repaired;
    } pages[] = {
        {"index.html", InfectedPage(), RepairedPage(), true},
        {"about.htm", CleanPage(), CleanPage(), false},
        {"news/2001.HTML", payloadOnly, Filler(70), true},
        {"news/old.htm", markerOnly, markerOnly, false},
        {"news/behaviour.htc", InfectedPage(), RepairedPage(), true},
        {"readme.txt", InfectedPage(), InfectedPage(), false},  // not a page: never listed
        {"img/logo.gif", "GIF89a", "GIF89a", false},
    };
    for (const auto& page : pages) {
      const std::string path = Native(dir_.Write("site/" + page.name, page.content));
      after_[path] = page.after;
      repaired_[path] = page.repaired;
    }
  }

  // What Find Files lists: the walk's own collection of the site.
  std::vector<std::string> Collect() const {
    std::vector<std::string> found;
    CollectFiles(found, (dir_.Path() / "site").string(), "*.ht*");
    return found;
  }

  void ExpectCleaned(const test::RepairRig& rig, const std::vector<std::string>& listed) {
    EXPECT_EQ(rig.message.shown, std::vector<std::string>{test::Closing(3)});
    const std::string oldPage = Native(dir_.File("site/news/old.htm"));
    EXPECT_EQ(rig.log.lines, std::vector<std::string>{" new virus version >> " + oldPage});
    for (const auto& [path, bytes] : after_) EXPECT_EQ(test::ReadAll(path), bytes) << path;
    ASSERT_EQ(rig.files.entries.size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(rig.files.entries[i], repaired_[listed[i]] ? std::string(kRepairedMark) : listed[i]) << listed[i];
    }
    EXPECT_EQ(rig.progress.counter, "5/5");
    EXPECT_EQ(rig.progress.position, 100);
  }

 private:
  test::TempDir dir_;
  std::map<std::string, std::string> after_;
  std::map<std::string, bool> repaired_;
};

TEST(WholeCleaning, RepairsTheInfectedPagesOfASiteAndNothingElse) {
  Site site;
  test::RepairRig rig(site.Collect());
  ASSERT_EQ(rig.files.Count(), 5);
  const std::vector<std::string> listed = rig.files.entries;
  rig.Run();
  EXPECT_EQ(rig.cleanings, 1);
  site.ExpectCleaned(rig, listed);
}

TEST(WholeCleaning, WithTheSystemCleanUpRemovesTheWormEverywhere) {
  test::TestWindowsDir windows;
  if (!windows.SkipReason().empty()) GTEST_SKIP() << windows.SkipReason();
  for (const std::string& path : windows.WormFiles()) windows.PutFile(path);
  test::TempDir programs;
  test::ChildProcess worm(test::CopySleeper(programs.Path(), kWormProcessName));
  ASSERT_TRUE(worm.Started());

  Site site;
  test::RepairRig rig(site.Collect());
  rig.onClean = [] { CleanSystem(); };
  const std::vector<std::string> listed = rig.files.entries;
  rig.Run();

  site.ExpectCleaned(rig, listed);
  for (const std::string& path : windows.WormFiles()) EXPECT_FALSE(fs::exists(path)) << path;
  ASSERT_TRUE(worm.WaitEnded(std::chrono::seconds(10)));
  EXPECT_TRUE(worm.Terminated());
}

}  // namespace
}  // namespace kovrin
