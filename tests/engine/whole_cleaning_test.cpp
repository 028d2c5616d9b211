// A cleaning from start to end without any window: a small site with infected and
// clean pages, collected by hand as Find Files would, then repaired.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/repair_run.h"
#include "platform/wildcard.h"
#include "support/infected_pages.h"
#include "support/repair_rig.h"
#include "support/temp_dir.h"

namespace kovrin {
namespace {

namespace fs = std::filesystem;

// The path as the directory walk spells it, with the system's own separators.
std::string Native(const std::string& path) { return fs::path(path).make_preferred().string(); }

std::vector<std::string> CollectPages(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && platform::MatchesWildcard(entry.path().filename().string(), "*.ht*")) {
      found.push_back(entry.path().string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(WholeCleaning, RepairsTheInfectedPagesOfASiteAndNothingElse) {
  using namespace test;
  const std::string payloadOnly = Filler(120) + "filevbs1=\"x\"\r\ns.open (sys & \"\\Kernel.vbs\")\r\n";
  const std::string markerOnly = PageBody() + "<script>s.open (sys & \"\\Kernel.vbs\")</script>";
  const struct {
    std::string name;
    std::string content;
    std::string after;  // the bytes after the cleaning
    bool repaired;
  } site[] = {
      {"index.html", InfectedPage(), RepairedPage(), true},
      {"about.htm", CleanPage(), CleanPage(), false},
      {"news/2001.HTML", payloadOnly, Filler(70), true},
      {"news/old.htm", markerOnly, markerOnly, false},
      {"news/behaviour.htc", InfectedPage(), RepairedPage(), true},
      {"readme.txt", InfectedPage(), InfectedPage(), false},  // not a page: never listed
      {"img/logo.gif", "GIF89a", "GIF89a", false},
  };
  TempDir dir;
  std::map<std::string, std::string> after;
  std::map<std::string, bool> repaired;
  for (const auto& f : site) {
    const std::string path = Native(dir.Write("site/" + f.name, f.content));
    after[path] = f.after;
    repaired[path] = f.repaired;
  }

  RepairRig rig(CollectPages(dir.Path() / "site"));
  ASSERT_EQ(rig.files.Count(), 5);
  const std::vector<std::string> listed = rig.files.entries;
  rig.Run();

  EXPECT_EQ(rig.cleanings, 1);
  EXPECT_EQ(rig.message.shown, std::vector<std::string>{Closing(3)});
  const std::string oldPage = Native(dir.File("site/news/old.htm"));
  EXPECT_EQ(rig.log.lines, std::vector<std::string>{" new virus version >> " + oldPage});
  for (const auto& [path, bytes] : after) EXPECT_EQ(ReadAll(path), bytes) << path;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(rig.files.entries[i], repaired[listed[i]] ? std::string(kRepairedMark) : listed[i]) << listed[i];
  }
  EXPECT_EQ(rig.progress.counter, "5/5");
  EXPECT_EQ(rig.progress.position, 100);
}

}  // namespace
}  // namespace kovrin
