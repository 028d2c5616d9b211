// What the user can start from the window while a repair run pumps its messages:
// the action runs to its end inside the pump, and the run goes on with what it left.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/exceptions.h"
#include "engine/repair_run.h"
#include "support/infected_pages.h"
#include "support/repair_rig.h"
#include "support/temp_dir.h"

namespace kovrin {
namespace {

using test::Closing;

std::vector<std::string> WriteInfected(const test::TempDir& dir, const std::vector<std::string>& names) {
  std::vector<std::string> paths;
  for (const auto& name : names) paths.push_back(dir.Write(name, test::InfectedPage()));
  return paths;
}

TEST(RepairFilesNested, FindFilesThatShortensTheListEndsTheRunWithTheIndexError) {
  test::TempDir dir;
  const auto paths = WriteInfected(dir, {"a.htm", "b.htm", "c.htm"});
  const auto found = WriteInfected(dir, {"new.htm"});
  test::RepairRig rig(paths);
  rig.pump.onPump = [&](int pump) {
    if (pump == 2) rig.files.Assign(found);  // the user pressed Find Files meanwhile
  };
  EXPECT_THROW(rig.Run(), EListError);
  EXPECT_TRUE(rig.message.shown.empty());
  EXPECT_EQ(rig.files.entries, found);
  EXPECT_EQ(test::ReadAll(paths[0]), test::RepairedPage());  // done before the pump stays done
  EXPECT_EQ(test::ReadAll(paths[1]), test::InfectedPage());
  EXPECT_EQ(test::ReadAll(found[0]), test::InfectedPage());
  EXPECT_EQ(rig.progress.counter, "2/3");
}

TEST(RepairFilesNested, FindFilesThatLengthensTheListIsReadUpToTheRunsOwnCount) {
  test::TempDir dir;
  const auto paths = WriteInfected(dir, {"a.htm", "b.htm"});
  const auto found = WriteInfected(dir, {"c.htm", "d.htm", "e.htm"});
  test::RepairRig rig(paths);
  rig.pump.onPump = [&](int pump) {
    if (pump == 1) rig.files.Assign(found);
  };
  rig.Run();
  EXPECT_EQ(rig.files.entries, (std::vector<std::string>{kRepairedMark, kRepairedMark, found[2]}));
  EXPECT_EQ(test::ReadAll(paths[0]), test::InfectedPage());
  EXPECT_EQ(test::ReadAll(found[1]), test::RepairedPage());
  EXPECT_EQ(test::ReadAll(found[2]), test::InfectedPage());
  EXPECT_EQ(rig.progress.counters, (std::vector<std::string>{"1/2", "2/2"}));
  EXPECT_EQ(rig.message.shown, std::vector<std::string>{Closing(2)});
}

TEST(RepairFilesNested, SecondRunInsideThePumpLeavesTheFirstOnlyRepairedMarks) {
  test::TempDir dir;
  const auto paths = WriteInfected(dir, {"a.htm", "b.htm"});
  test::RepairRig rig(paths);
  rig.pump.onPump = [&](int pump) {
    if (pump == 1) rig.Run();  // pumps 2 and 3 are the second run's own
  };
  rig.Run();
  EXPECT_EQ(rig.cleanings, 2);
  EXPECT_EQ(rig.log.clears, 2);
  // The second run closes first with both cuts; the first finds only marks and cuts nothing.
  EXPECT_EQ(rig.message.shown, (std::vector<std::string>{Closing(2), Closing(0)}));
  const std::string missing = std::string("error on read (2) >> ") + kRepairedMark;
  EXPECT_EQ(rig.log.lines, (std::vector<std::string>{missing, missing}));
  EXPECT_EQ(rig.files.entries, (std::vector<std::string>{kRepairedMark, kRepairedMark}));
  for (const auto& path : paths) EXPECT_EQ(test::ReadAll(path), test::RepairedPage());
  EXPECT_EQ(rig.pump.pumps, 4);
  EXPECT_EQ(rig.progress.counter, "2/2");
}

TEST(RepairFilesNested, RunOverAListOfRepairedMarksLogsEachAsMissing) {
  test::TempDir dir;
  const auto paths = WriteInfected(dir, {"a.htm", "b.htm"});
  const std::string clean = dir.Write("clean.htm", test::CleanPage());
  std::vector<std::string> list = paths;
  list.push_back(clean);
  test::RepairRig rig(list);
  rig.Run();
  rig.Run();
  const std::string missing = std::string("error on read (2) >> ") + kRepairedMark;
  EXPECT_EQ(rig.log.lines, (std::vector<std::string>{missing, missing}));
  EXPECT_EQ(rig.message.shown, (std::vector<std::string>{Closing(2), Closing(0)}));
  EXPECT_EQ(rig.files.entries, (std::vector<std::string>{kRepairedMark, kRepairedMark, clean}));
  for (const auto& path : paths) EXPECT_EQ(test::ReadAll(path), test::RepairedPage());
}

}  // namespace
}  // namespace kovrin
