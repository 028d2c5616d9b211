#include "discovery/find_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "discovery/collect_files.h"
#include "engine/exceptions.h"
#include "support/fakes.h"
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

  void FindFiles() { kovrin::FindFiles(startDir, mask, status, count, files, pump); }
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

}  // namespace
}  // namespace kovrin
