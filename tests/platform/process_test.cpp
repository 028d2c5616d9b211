#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "platform/fault.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kovrin::platform {
namespace {

using std::chrono::seconds;

std::map<std::uint32_t, ProcessEntry> Snapshot() {
  std::vector<ProcessEntry> listed;
  EXPECT_EQ(ListProcesses(listed), kSuccess);
  std::map<std::uint32_t, ProcessEntry> byId;
  for (const auto& entry : listed) byId[entry.id] = entry;
  return byId;
}

// Lifts the tests' confinement for a look at everything, and puts it back.
struct Unconfined {
  Unconfined() { ConfineSnapshotsToOwnProcesses(false); }
  ~Unconfined() { ConfineSnapshotsToOwnProcesses(true); }
};

TEST(ListProcesses, ShowsEachProgramUnderItsWholeName) {
  test::TempDir dir;
  // The longer names go beyond the 15 characters Linux keeps of a process's name.
  const std::string names[] = {"kernel.exe",
                               "KERNEL.EXE",
                               "Kernel.Exe",
                               "mykernel.exe",
                               "kernel",
                               "kernel.exe.bak",
                               "kernel.exe.longer.bak",
                               "kernel.exe.long"};
  std::vector<std::unique_ptr<test::ChildProcess>> children;
  for (std::size_t i = 0; i < std::size(names); ++i) {
    children.push_back(
        std::make_unique<test::ChildProcess>(test::CopySleeper(dir.Path() / std::to_string(i), names[i])));
    ASSERT_TRUE(children.back()->Started()) << names[i];
  }

  const auto listed = Snapshot();
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const auto found = listed.find(children[i]->Id());
    ASSERT_NE(found, listed.end()) << names[i];
    EXPECT_EQ(found->second.exeFile, names[i]);
    EXPECT_EQ(found->second.imageName, "") << names[i];  // the executable has the same name
  }
  const auto self = listed.find(CurrentProcessId());
  ASSERT_NE(self, listed.end());
  EXPECT_EQ(self->second.exeFile, test::ProgramName());
}

TEST(ListProcesses, ConfinedToThisProgramAndItsChildrenInTests) {
  test::TempDir dir;
  test::ChildProcess child(test::CopySleeper(dir.Path(), "kernel.exe"));
  ASSERT_TRUE(child.Started());

  std::set<std::uint32_t> ids;
  for (const auto& [id, entry] : Snapshot()) ids.insert(id);
  EXPECT_EQ(ids, (std::set<std::uint32_t>{CurrentProcessId(), child.Id()}));

  Unconfined all;  // looking only: nothing is terminated here
  const auto everything = Snapshot();
  EXPECT_TRUE(everything.contains(CurrentProcessId()));
  EXPECT_TRUE(everything.contains(child.Id()));
  EXPECT_GT(everything.size(), 2u) << "the test's own parent, at least, runs too";
}

TEST(ListProcesses, AFailedSnapshotListsNothing) {
  test::TempDir dir;
  test::ChildProcess child(test::CopySleeper(dir.Path(), "kernel.exe"));
  fault::Scope scope;
  fault::FailNth(Op::ProcessSnapshot, kAccessDenied);
  std::vector<ProcessEntry> listed(1);
  EXPECT_EQ(ListProcesses(listed), kAccessDenied);
  EXPECT_TRUE(listed.empty());
}

TEST(EndProcess, EndsThatProcessAndNoOther) {
  test::TempDir dir;
  test::ChildProcess target(test::CopySleeper(dir.Path() / "a", "kernel.exe"));
  test::ChildProcess neighbour(test::CopySleeper(dir.Path() / "b", "kernel.exe"));
  ASSERT_TRUE(target.Started());
  ASSERT_TRUE(neighbour.Started());

  EXPECT_EQ(EndProcess(target.Id()), kSuccess);
  ASSERT_TRUE(target.WaitEnded(seconds(10)));
  EXPECT_TRUE(target.Terminated());
  EXPECT_FALSE(neighbour.WaitEnded(std::chrono::milliseconds(200)));
}

TEST(EndProcess, AFailureLeavesTheProcessRunning) {
  test::TempDir dir;
  test::ChildProcess child(test::CopySleeper(dir.Path(), "kernel.exe"));
  ASSERT_TRUE(child.Started());
  fault::Scope scope;
  fault::FailNth(Op::EndProcess, kAccessDenied);
  EXPECT_EQ(EndProcess(child.Id()), kAccessDenied);
  EXPECT_FALSE(child.WaitEnded(std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace kovrin::platform
