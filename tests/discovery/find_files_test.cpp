#include "discovery/find_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "discovery/collect_files.h"
#include "engine/exceptions.h"
#include "engine/repair_run.h"
#include "platform/path.h"
#include "support/fakes.h"
#include "support/file_tree.h"
#include "support/infected_pages.h"
#include "support/repair_rig.h"
#include "support/temp_dir.h"

namespace kovrin {
namespace {

const char kRunning[] = "Please Wait, Program is Running.";
const char kDone[] = "Push on >> repair infected files << Button.";

// The window's pieces as the Find Files action sees them.
struct Window {
  test::FixedText startDir{""};
  test::FixedText mask{"*.ht*"};
  test::MemoryTextLine status{" "};
  test::MemoryTextLine count{"0"};
  test::MemoryFileList files;
  test::ScriptedPump pump;

  HeldFolder start;

  void FindFiles() { kovrin::FindFiles(startDir, mask, status, count, files, pump, &start); }
  // The repair button after it, over the list and the folder it held.
  std::vector<std::string> Repair() {
    test::RepairRig rig(files.entries);
    rig.start = &start;
    rig.Run();
    return rig.files.entries;
  }
};

TEST(FindFiles, ShowsTheRunThenFillsTheListAndTheCount) {
  test::TempDir dir;
  dir.Write("index.htm", "x");
  dir.Write("notes.txt", "x");
  dir.Write("sub/page.html", "x");
  dir.Write("sub/.git/skip.htm", "x");
  Window window;
  window.startDir.value = dir.Path().string();
  using Clock = std::chrono::steady_clock;
  Clock::duration beforePump{};
  const auto start = Clock::now();
  window.pump.onPump = [&](int) {
    beforePump = Clock::now() - start;
    EXPECT_EQ(window.status.text, kRunning);  // set before the window catches up
    EXPECT_TRUE(window.files.entries.empty());
  };
  window.FindFiles();

  std::vector<std::string> expected;
  CollectFiles(expected, dir.Path().string(), "*.ht*");
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(window.files.entries, expected);
  EXPECT_EQ(window.count.history, std::vector<std::string>{"Files found: 2"});
  EXPECT_EQ(window.status.history, (std::vector<std::string>{kRunning, kDone}));
  EXPECT_EQ(window.pump.pumps, 1);
  // The pause lets the status text be painted first; a timer may round it down a bit.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(beforePump).count(), 90);
}

TEST(FindFiles, ReadsTheStartFolderAndMaskOnlyAfterThePump) {
  test::TempDir dir;
  dir.Write("a.htm", "x");
  dir.Write("b.txt", "x");
  Window window;
  window.startDir.value = dir.File("nowhere");
  window.pump.onPump = [&](int) {  // the user edits the box meanwhile
    window.startDir.value = dir.Path().string();
    window.mask.value = "*.txt";
  };
  window.FindFiles();
  EXPECT_EQ(window.files.entries, std::vector<std::string>{dir.File("b.txt")});
}

TEST(FindFiles, ASecondRunReplacesTheFirst) {
  test::TempDir dir;
  dir.Write("one/a.htm", "x");
  dir.Write("one/b.htm", "x");
  dir.Write("two/c.htm", "x");
  Window window;
  window.startDir.value = dir.File("one");
  window.FindFiles();
  EXPECT_EQ(window.files.entries.size(), 2u);
  window.startDir.value = dir.File("two");
  window.FindFiles();
  std::vector<std::string> expected;
  CollectFiles(expected, dir.File("two"), "*.ht*");
  EXPECT_EQ(window.files.entries, expected);
  EXPECT_EQ(window.count.text, "Files found: 1");
}

TEST(FindFiles, NothingToFindGivesAnEmptyListAndZeroWithoutAnError) {
  test::TempDir dir;
  dir.Write("readme.txt", "x");
  for (const std::string& start : {dir.File("missing"), dir.Path().string()}) {
    Window window;
    window.files.entries = {"old"};
    window.startDir.value = start;
    window.FindFiles();
    EXPECT_TRUE(window.files.entries.empty()) << start;
    EXPECT_EQ(window.count.text, "Files found: 0") << start;
    EXPECT_EQ(window.status.text, kDone) << start;
  }
}

TEST(FindFiles, AnErrorKeepsTheListAndCountButStillEndsTheStatus) {
  Window window;
  window.files.entries = {"c:\\old.htm"};
  window.count.text = "Files found: 1";
  window.startDir.value = "";  // refused by the collection
  EXPECT_THROW(window.FindFiles(), EInOutError);
  EXPECT_EQ(window.files.entries, std::vector<std::string>{"c:\\old.htm"});
  EXPECT_EQ(window.count.text, "Files found: 1");
  EXPECT_TRUE(window.count.history.empty());
  EXPECT_EQ(window.status.history, (std::vector<std::string>{kRunning, kDone}));
}

// A start folder typed as a link (or junction) to the site: the repair cuts below the
// folder Find Files held, which the link led to; the pages are the ones listed.
TEST(FindFiles, TheRepairCutsBelowTheStartFolderEvenWhenALinkLedThere) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  const std::string page = dir.Write("real/site/index.htm", test::InfectedPage());
  test::FolderLink www(dir.Path() / "www", dir.Path() / "real" / "site");
  if (!www.Made()) GTEST_SKIP() << www.Why();
  Window window;
  window.startDir.value = dir.File("www");
  window.FindFiles();
  ASSERT_EQ(window.files.entries.size(), 1u);
  EXPECT_EQ(window.Repair(), std::vector<std::string>{kRepairedMark});
  EXPECT_EQ(test::ReadAll(page), test::RepairedPage());

  // The link made to lead elsewhere after Find Files: the page found there by name is
  // not the one below the folder held, and neither is cut.
  dir.Write("real/site/index.htm", test::InfectedPage());
  window.FindFiles();
  const std::string other = dir.Write("other/index.htm", test::InfectedPage());
  fs::rename(dir.Path() / "real" / "site", dir.Path() / "real" / "site.old");
  test::FolderLink moved(dir.Path() / "real" / "site", dir.Path() / "other");
  ASSERT_TRUE(moved.Made()) << moved.Why();
  EXPECT_EQ(window.Repair(), std::vector<std::string>{dir.File("www") + platform::PathSeparator() + "index.htm"});
  EXPECT_EQ(test::ReadAll(other), test::InfectedPage());
  EXPECT_EQ(test::ReadAll(dir.File("real/site.old/index.htm")), test::InfectedPage());
}

}  // namespace
}  // namespace kovrin
