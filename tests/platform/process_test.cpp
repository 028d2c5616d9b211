#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "platform/fault.h"
#include "platform/path.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kovrin::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Windows file names hold neither backslashes nor colons, and Wine's loader runs only
// elsewhere.
const bool kPosix = PathSeparator() == '/';

std::map<std::uint32_t, ProcessEntry> Snapshot() {
  std::vector<ProcessEntry> listed;
  EXPECT_EQ(ListProcesses(listed), kSuccess);
  std::map<std::uint32_t, ProcessEntry> byId;
  for (const auto& entry : listed) byId[entry.id] = entry;
  return byId;
}

ProcessEntry Listed(std::uint32_t id) {
  const auto listed = Snapshot();
  const auto found = listed.find(id);
  EXPECT_NE(found, listed.end()) << id;
  return found == listed.end() ? ProcessEntry{} : found->second;
}

// Lifts the tests' confinement for a look at everything, and puts it back.
struct Unconfined {
  Unconfined() { fault::ConfineSnapshotsToOwnProcesses(false); }
  ~Unconfined() { fault::ConfineSnapshotsToOwnProcesses(true); }
};

TEST(ListProcesses, ShowsEachProgramUnderItsWholeName) {
  test::TempDir dir;
  // The longer names go beyond the 15 characters Linux keeps of a process's name.
  std::vector<std::string> names = {
      "kernel.exe",     "KERNEL.EXE", "Kernel.Exe", "mykernel.exe", "kernel", "kernel.exe.bak", "kernel.exe.longer.bak",
      "kernel.exe.long"};
  // Plain characters in a native program's name.
  if (kPosix) names.insert(names.end(), {"x:kernel.exe", "a\\kernel.exe", "C:\\x\\kernel.exe"});
  std::vector<std::unique_ptr<test::ChildProcess>> children;
  for (std::size_t i = 0; i < names.size(); ++i) {
    children.push_back(
        std::make_unique<test::ChildProcess>(test::CopySleeper(dir.Path() / std::to_string(i), names[i])));
    ASSERT_TRUE(children.back()->Started()) << names[i];
  }

  const auto listed = Snapshot();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto found = listed.find(children[i]->Id());
    ASSERT_NE(found, listed.end()) << names[i];
    EXPECT_EQ(found->second.exeFile, names[i]);
    EXPECT_EQ(found->second.windowsText, !kPosix) << names[i];
  }
  const auto self = listed.find(CurrentProcessId());
  ASSERT_NE(self, listed.end());
  EXPECT_EQ(self->second.exeFile, test::ProgramName());
}

TEST(ListProcesses, NamesANativeProgramByItsExecutableWhateverItsCommandLine) {
  if (!kPosix) GTEST_SKIP() << "a Windows program's command line does not name it";
  test::TempDir dir;
  test::ChildProcess child(test::CopySleeper(dir.Path(), "sleeper"), "C:\\windows\\kernel.exe");
  ASSERT_TRUE(child.Started());
  const ProcessEntry entry = Listed(child.Id());
  EXPECT_EQ(entry.exeFile, "sleeper");
  EXPECT_FALSE(entry.windowsText);
}

TEST(ListProcesses, NamesAWineProgramAfterTheWindowsExecutableInItsCommandLine) {
  if (!kPosix) GTEST_SKIP() << "Wine's loader runs only elsewhere than on Windows";
  // Wine runs every Windows program in its loader, which shows the program's Windows
  // command line; a copy of the sleeper under the loader's names does the same here.
  const struct {
    const char* loader;
    const char* commandLine;
    const char* exeFile;
  } cases[] = {
      {"wine64", "C:\\windows\\system32\\kernel.exe", "kernel.exe"},
      {"wine", "Z:\\tmp\\KERNEL.EXE", "KERNEL.EXE"},
      {"wine64-preloader", "kernel.exe", "kernel.exe"},
      {"wine-preloader", "C:kernel.exe", "kernel.exe"},                  // a drive's current folder
      {"wine64", "dir/kernel.exe.longer.bak", "kernel.exe.longer.bak"},  // started from a shell by its Unix path
  };
  test::TempDir dir;
  std::vector<std::unique_ptr<test::ChildProcess>> children;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    children.push_back(std::make_unique<test::ChildProcess>(
        test::CopySleeper(dir.Path() / std::to_string(i), cases[i].loader), cases[i].commandLine));
    ASSERT_TRUE(children.back()->Started()) << cases[i].commandLine;
  }
  const auto listed = Snapshot();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto found = listed.find(children[i]->Id());
    ASSERT_NE(found, listed.end()) << cases[i].commandLine;
    EXPECT_EQ(found->second.exeFile, cases[i].exeFile) << cases[i].commandLine;
    EXPECT_TRUE(found->second.windowsText) << cases[i].commandLine;
  }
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

  EXPECT_EQ(EndProcess(Listed(target.Id())), kSuccess);
  ASSERT_TRUE(target.WaitEnded(seconds(10)));
  EXPECT_TRUE(target.Terminated());
  EXPECT_FALSE(neighbour.WaitEnded(milliseconds(200)));
}

TEST(EndProcess, AFailureLeavesTheProcessRunning) {
  test::TempDir dir;
  test::ChildProcess child(test::CopySleeper(dir.Path(), "kernel.exe"));
  ASSERT_TRUE(child.Started());
  const ProcessEntry entry = Listed(child.Id());
  fault::Scope scope;
  fault::FailNth(Op::EndProcess, kAccessDenied);
  EXPECT_EQ(EndProcess(entry), kAccessDenied);
  EXPECT_FALSE(child.WaitEnded(milliseconds(200)));
}

// Makes the next process the system starts get the id next (Linux, for root).
bool SetNextProcessId(std::uint32_t next) {
  std::ofstream out("/proc/sys/kernel/ns_last_pid");
  out << next - 1;
  out.flush();
  return static_cast<bool>(out);
}

TEST(EndProcess, LeavesAProcessThatTookTheListedIdSince) {
  if (!kPosix) GTEST_SKIP() << "Windows terminates by id, as the snapshot gives it";
  test::TempDir dir;
  ProcessEntry listed;
  {
    test::ChildProcess gone(test::CopySleeper(dir.Path() / "a", "kernel.exe"));
    ASSERT_TRUE(gone.Started());
    listed = Listed(gone.Id());
  }  // ended and reaped: its id is free again
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (!SetNextProcessId(listed.id)) GTEST_SKIP() << "the next process id cannot be chosen here (root only)";
    test::ChildProcess newcomer(test::CopySleeper(dir.Path() / "b", "other.exe"));
    ASSERT_TRUE(newcomer.Started());
    if (newcomer.Id() != listed.id) continue;  // another program started one first

    EXPECT_EQ(EndProcess(listed), kInvalidParameter);
    EXPECT_FALSE(newcomer.WaitEnded(milliseconds(200)));
    EXPECT_EQ(EndProcess(Listed(newcomer.Id())), kSuccess);  // by its own entry it goes
    ASSERT_TRUE(newcomer.WaitEnded(seconds(10)));
    EXPECT_TRUE(newcomer.Terminated());
    return;
  }
  GTEST_SKIP() << "other programs kept taking the id first";
}

}  // namespace
}  // namespace kovrin::platform
