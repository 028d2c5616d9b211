#include "engine/cleanup_observer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/exceptions.h"
#include "engine/worm_files.h"
#include "platform/fault.h"
#include "platform/path.h"
#include "support/child_process.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

namespace kovrin {
namespace {

namespace fs = std::filesystem;
using platform::Op;
using std::chrono::milliseconds;
using std::chrono::seconds;

const bool kPosix = platform::PathSeparator() == '/';

const char* Text(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::Deleted: return "deleted";
    case FileOutcome::Absent: return "absent";
    case FileOutcome::NotDeleted: return "not deleted";
    case FileOutcome::FolderIsLink: return "folder is a link";
    case FileOutcome::Present: return "present";
  }
  return "?";
}

const char* Text(ProcessOutcome outcome) {
  switch (outcome) {
    case ProcessOutcome::Terminated: return "terminated";
    case ProcessOutcome::NotTerminated: return "not terminated";
    case ProcessOutcome::Found: return "found";
  }
  return "?";
}

// Each step as one line, so that a whole run compares at once.
struct RecordingObserver : CleanupObserver {
  void DroppedFile(const std::string& path, FileOutcome outcome, platform::ErrorCode code) override {
    steps.push_back(path + ": " + Text(outcome) + " " + std::to_string(code));
  }
  void WormProcess(std::uint32_t id, const std::string& name, ProcessOutcome outcome,
                   platform::ErrorCode code) override {
    steps.push_back(std::to_string(id) + " " + name + ": " + Text(outcome) + " " + std::to_string(code));
  }
  void ProcessListFailed(platform::ErrorCode code) override {
    steps.push_back("no process list: " + std::to_string(code));
  }
  std::vector<std::string> steps;
};

// A Windows folder of the test's own, given to the clean-up explicitly: nothing of the
// system's is touched, on Windows either.
class CleanupReport : public ::testing::Test {
 protected:
  CleanupReport() { fs::create_directories(fs::path(System())); }

  std::string Windows() const { return (root_.Path() / "windows").string(); }
  std::string System() const { return In(Windows(), kSystemFolderName); }
  static std::string In(const std::string& folder, const std::string& name) {
    return folder + platform::PathSeparator() + name;
  }
  // The dropped files in the clean-up's order, as the report gives them.
  std::vector<std::string> WormFiles() const {
    std::vector<std::string> files;
    for (const CleanupStep& step : kCleanupSteps) {
      if (step.kind == CleanupStep::Kind::SystemFile) files.push_back(In(System(), step.name));
      if (step.kind == CleanupStep::Kind::WindowsFile) files.push_back(In(Windows(), step.name));
    }
    return files;
  }
  static void Put(const std::string& path) { std::ofstream(fs::path(path), std::ios::binary) << "worm"; }

  std::unique_ptr<test::ChildProcess> StartCopy(const std::string& name) {
    auto child =
        std::make_unique<test::ChildProcess>(test::CopySleeper(programs_.Path() / std::to_string(++copies_), name));
    EXPECT_TRUE(child->Started()) << name;
    return child;
  }

  CleanupOptions Options(bool dryRun = false) {
    CleanupOptions options;
    options.windowsDir = Windows();
    options.dryRun = dryRun;
    options.observer = &observer_;
    return options;
  }

  test::TempDir root_;
  test::TempDir programs_;  // declared before the children, so that it outlives them
  int copies_ = 0;
  RecordingObserver observer_;
};

TEST_F(CleanupReport, TellsEachStepInTheCleanUpsOrder) {
  const auto files = WormFiles();  // system32's script, library, exe; the Windows folder's
  for (const std::string& path : files) {
    if (path != In(Windows(), kWormLibrary)) Put(path);
  }
  auto worm = StartCopy(kWormProcessName);
  auto bystander = StartCopy("other.exe");
  platform::fault::Scope scope;
  platform::fault::FailNth(Op::Delete, platform::kAccessDenied, 2);  // system32's library
  // The folder given is the one cleaned: the system is not asked for its own.
  platform::fault::FailNth(Op::WindowsDirectory, platform::kAccessDenied);

  CleanSystem(Options());

  const std::string process = std::to_string(worm->Id()) + " " + kWormProcessName;
  EXPECT_EQ(observer_.steps, (std::vector<std::string>{
                                 In(System(), kWormScript) + ": deleted 0",
                                 In(System(), kWormLibrary) + ": not deleted 5",
                                 In(Windows(), kWormScript) + ": deleted 0",
                                 In(Windows(), kWormLibrary) + ": absent 0",
                                 process + ": terminated 0",
                                 In(System(), kWormProcessName) + ": deleted 0",
                                 In(Windows(), kWormProcessName) + ": deleted 0",
                             }));
  ASSERT_TRUE(worm->WaitEnded(seconds(10)));
  EXPECT_TRUE(worm->Terminated());
  EXPECT_TRUE(fs::exists(In(System(), kWormLibrary)));
  EXPECT_FALSE(bystander->WaitEnded(milliseconds(200)));
}

TEST_F(CleanupReport, ADryRunTellsWhatIsThereAndChangesNothing) {
  const auto files = WormFiles();
  for (std::size_t i = 0; i < files.size(); i += 2) Put(files[i]);
  auto worm = StartCopy(kWormProcessName);

  CleanSystem(Options(/*dryRun=*/true));

  EXPECT_EQ(observer_.steps, (std::vector<std::string>{
                                 files[0] + ": present 0",
                                 files[1] + ": absent 0",
                                 files[2] + ": present 0",
                                 files[3] + ": absent 0",
                                 std::to_string(worm->Id()) + " " + kWormProcessName + ": found 0",
                                 files[4] + ": present 0",
                                 files[5] + ": absent 0",
                             }));
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(fs::exists(files[i]), i % 2 == 0) << files[i];
  EXPECT_FALSE(worm->WaitEnded(milliseconds(200)));
}

TEST_F(CleanupReport, TellsWhenNoProcessCouldBeListedAndGoesOn) {
  for (const std::string& path : WormFiles()) Put(path);
  auto worm = StartCopy(kWormProcessName);
  platform::fault::Scope scope;
  platform::fault::FailNth(Op::ProcessSnapshot, 127);  // no Toolhelp on this system

  CleanSystem(Options());

  ASSERT_EQ(observer_.steps.size(), 7u);
  EXPECT_EQ(observer_.steps[4], "no process list: 127");
  EXPECT_EQ(observer_.steps[6], In(Windows(), kWormProcessName) + ": deleted 0");
  EXPECT_FALSE(worm->WaitEnded(milliseconds(200)));
}

TEST_F(CleanupReport, TheSystemsFolderIsAskedWhenNoneIsGiven) {
  platform::fault::Scope scope;
  platform::fault::FailNth(Op::WindowsDirectory, platform::kAccessDenied);
  CleanupOptions options;
  options.observer = &observer_;
  EXPECT_THROW(CleanSystem(options), Exception);
  EXPECT_TRUE(observer_.steps.empty());
}

TEST_F(CleanupReport, NoDeleteGoesThroughASystem32ThatIsALink) {
  // system32 leads to another folder: what is there is not the clean-up's to delete.
  test::TempDir elsewhere;
  for (const char* name : {kWormScript, kWormLibrary, kWormProcessName}) Put(In(elsewhere.Path().string(), name));
  fs::remove(fs::path(System()));
  test::FolderLink link(System(), elsewhere.Path());
  if (!link.Made()) GTEST_SKIP() << link.Why();
  for (const char* name : {kWormScript, kWormLibrary, kWormProcessName}) Put(In(Windows(), name));

  CleanSystem(Options());

  EXPECT_EQ(observer_.steps, (std::vector<std::string>{
                                 In(System(), kWormScript) + ": folder is a link 0",
                                 In(System(), kWormLibrary) + ": folder is a link 0",
                                 In(Windows(), kWormScript) + ": deleted 0",
                                 In(Windows(), kWormLibrary) + ": deleted 0",
                                 In(System(), kWormProcessName) + ": folder is a link 0",
                                 In(Windows(), kWormProcessName) + ": deleted 0",
                             }));
  for (const char* name : {kWormScript, kWormLibrary, kWormProcessName}) {
    EXPECT_TRUE(fs::exists(elsewhere.Path() / name)) << name;
  }
}

TEST_F(CleanupReport, AWindowsFolderThatIsALinkIsTheOneCleaned) {
  for (const std::string& path : WormFiles()) Put(path);
  const std::string named = (root_.Path() / "windows-link").string();
  test::FolderLink link(named, Windows());
  if (!link.Made()) GTEST_SKIP() << link.Why();
  CleanupOptions options = Options();
  options.windowsDir = named;

  CleanSystem(options);

  ASSERT_EQ(observer_.steps.size(), 6u);
  for (const std::string& step : observer_.steps) EXPECT_NE(step.find(": deleted 0"), std::string::npos) << step;
  for (const std::string& path : WormFiles()) EXPECT_FALSE(fs::exists(path)) << path;
}

TEST_F(CleanupReport, ASwapOfSystem32ForALinkCannotRedirectADelete) {
  if (!kPosix) GTEST_SKIP() << "Windows finds the file by its path at the delete: its system32 is no user's to swap";
  test::TempDir elsewhere;
  for (const char* name : {kWormScript, kWormLibrary, kWormProcessName}) Put(In(elsewhere.Path().string(), name));
  for (const std::string& path : WormFiles()) Put(path);
  const std::string moved = Windows() + "/system32.old";
  std::unique_ptr<test::FolderLink> link;
  platform::fault::Scope scope;
  platform::fault::SetHook([&](Op op) {
    // Right before the first delete, with system32 already opened for it.
    if (op == Op::Delete && !link) {
      fs::rename(System(), moved);
      link = std::make_unique<test::FolderLink>(System(), elsewhere.Path());
    }
    return platform::kSuccess;
  });

  CleanSystem(Options());

  ASSERT_TRUE(link && link->Made());
  // The first delete went to the folder it had opened; the later ones met the link.
  EXPECT_EQ(observer_.steps[0], In(System(), kWormScript) + ": deleted 0");
  EXPECT_EQ(observer_.steps[1], In(System(), kWormLibrary) + ": folder is a link 0");
  EXPECT_EQ(observer_.steps[4], In(System(), kWormProcessName) + ": folder is a link 0");
  EXPECT_FALSE(fs::exists(fs::path(moved) / kWormScript));
  for (const char* name : {kWormScript, kWormLibrary, kWormProcessName}) {
    EXPECT_TRUE(fs::exists(elsewhere.Path() / name)) << name;
  }
}

}  // namespace
}  // namespace kovrin
