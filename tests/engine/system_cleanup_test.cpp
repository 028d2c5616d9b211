#include "engine/system_cleanup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/error_text.h"
#include "platform/fault.h"
#include "platform/path.h"
#include "support/child_process.h"
#include "support/expect_raises.h"
#include "support/fakes.h"
#include "support/file_holds.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"
#include "support/windows_dir_fixture.h"

namespace kovrin {
namespace {

namespace fs = std::filesystem;
using platform::Op;
using std::chrono::milliseconds;
using std::chrono::seconds;
using test::ChildProcess;

// Windows file names hold neither backslashes nor colons, and Wine's loader runs only
// elsewhere.
const bool kPosix = platform::PathSeparator() == '/';

// The worm's dropped files in the clean-up's order, by position in WormFiles().
enum Worm { kSysVbs, kSysDll, kWinVbs, kWinDll, kSysExe, kWinExe };

class SystemCleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!windows_.SkipReason().empty()) GTEST_SKIP() << windows_.SkipReason();
  }

  std::string Worm(int which) const { return windows_.WormFiles()[static_cast<std::size_t>(which)]; }

  std::vector<std::string> PresentWormFiles() const {
    std::vector<std::string> present;
    for (const std::string& path : windows_.WormFiles()) {
      if (fs::exists(path)) present.push_back(path);
    }
    return present;
  }

  // Files with names next to the worm's, which the clean-up must leave alone.
  std::vector<std::string> PutBystanders() {
    const std::vector<std::string> paths = {windows_.InSystem("kernel.vbs.txt"), windows_.InSystem("TSP32.dll"),
                                            windows_.InWindows("mykernel.exe"), windows_.InWindows("kernel")};
    for (const auto& path : paths) windows_.PutFile(path);
    return paths;
  }

  // A copy of the sleeper called name; started with commandLine as its first argument
  // when one is given.
  std::unique_ptr<ChildProcess> StartCopy(const std::string& name, const std::string& commandLine = {}) {
    auto child = std::make_unique<ChildProcess>(test::CopySleeper(programs_.Path() / std::to_string(++copies_), name),
                                                commandLine);
    EXPECT_TRUE(child->Started()) << name;
    return child;
  }

  test::TestWindowsDir windows_;
  test::TempDir programs_;  // declared before the children, so that it outlives them
  int copies_ = 0;
};

TEST_F(SystemCleanup, GetWindowsDirGivesTheSystemsDirectoryOrRaisesWithItsText) {
  EXPECT_EQ(GetWindowsDir(), windows_.Windows());

  platform::fault::Scope scope;
  platform::fault::FailNth(Op::WindowsDirectory, platform::kAccessDenied);
  try {
    GetWindowsDir();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), platform::SystemErrorText(platform::kAccessDenied));
    EXPECT_FALSE(e.Message().empty());
  }
}

TEST_F(SystemCleanup, GetWindowsDirRaisesForAnEmptyDirectoryWithoutAnError) {
  platform::fault::Scope scope;
  platform::fault::FailNth(Op::WindowsDirectory, platform::fault::kEmptySuccess);
  test::ExpectRaises<Exception>([] { GetWindowsDir(); }, "The system reports no Windows directory");
}

TEST_F(SystemCleanup, KillProcessByNameEndsEveryCaseOfTheNameAndNothingElse) {
  struct Case {
    std::string name;
    bool ends;
    std::string commandLine = {};  // the program's first argument, when not its own path
  };
  std::vector<Case> cases = {
      {kWormProcessName, true}, {"KERNEL.EXE", true},
      {"Kernel.Exe", true},     {kWormProcessName, true},  // two of the same name at once
      {"mykernel.exe", false},  {"kernel.exe.bak", false},
      {"kernel", false},        {"kernel.exe.longer.bak", false},  // its first 15 characters are no match either
  };
  if (kPosix) {
    cases.insert(cases.end(), {
                                  // Plain characters in a native program's name, not separators.
                                  {"x:kernel.exe", false},
                                  {"a\\kernel.exe", false},
                                  {"C:\\x\\kernel.exe", false},
                                  // A Windows program under Wine, by its Windows path.
                                  {"wine64", true, "C:\\windows\\KERNEL.EXE"},
                                  {"wine64", true, "x:kernel.exe"},
                                  {"wine64", false, "C:\\kernel.exe\\other.exe"},
                              });
  }
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (const auto& c : cases) children.push_back(StartCopy(c.name, c.commandLine));

  KillProcessByName(kWormProcessName);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (!cases[i].ends) continue;
    ASSERT_TRUE(children[i]->WaitEnded(seconds(10))) << cases[i].name << " " << cases[i].commandLine;
    EXPECT_TRUE(children[i]->Terminated()) << cases[i].name << " " << cases[i].commandLine;
  }
  // Those that ended were all asked in the same call; any other asked would be gone too.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (!cases[i].ends) {
      EXPECT_FALSE(children[i]->WaitEnded(milliseconds(200))) << cases[i].name << " " << cases[i].commandLine;
    }
  }
}

TEST_F(SystemCleanup, KillProcessByNameTakesLongNamesWhole) {
  // Linux keeps 15 characters of a process's name: "kernel.exe.long" for both.
  auto whole = StartCopy("kernel.exe.longer.bak");
  auto longer = StartCopy("kernel.exe.longer.bak.old");

  KillProcessByName("kernel.exe.long");
  EXPECT_FALSE(whole->WaitEnded(milliseconds(200)));

  KillProcessByName("kernel.exe.longer.bak");
  ASSERT_TRUE(whole->WaitEnded(seconds(10)));
  EXPECT_TRUE(whole->Terminated());
  EXPECT_FALSE(longer->WaitEnded(milliseconds(200)));
}

TEST_F(SystemCleanup, KillProcessByNameNeverEndsTheProgramItself) {
  auto namesake = StartCopy(test::ProgramName());
  KillProcessByName(test::ProgramName());
  // Still here to check: only the copy went.
  ASSERT_TRUE(namesake->WaitEnded(seconds(10)));
  EXPECT_TRUE(namesake->Terminated());
}

TEST_F(SystemCleanup, KillProcessByNameGoesOnPastAProcessThatWillNotEnd) {
  auto first = StartCopy(kWormProcessName);
  auto second = StartCopy(kWormProcessName);
  platform::fault::Scope scope;
  platform::fault::FailNth(Op::EndProcess, platform::kAccessDenied);

  KillProcessByName(kWormProcessName);

  // Whichever the snapshot listed first refused; the other one ended all the same.
  bool oneEnded = false;
  for (int round = 0; round < 500 && !oneEnded; ++round) {
    oneEnded = first->WaitEnded(milliseconds(10)) || second->WaitEnded(milliseconds(10));
  }
  ASSERT_TRUE(oneEnded);
  EXPECT_NE(first->WaitEnded(milliseconds(200)), second->WaitEnded(milliseconds(200)));
}

TEST_F(SystemCleanup, CleanSystemDeletesTheDroppedFilesAndEndsTheWormInItsOrder) {
  for (const std::string& path : windows_.WormFiles()) windows_.PutFile(path);
  const auto bystanders = PutBystanders();
  auto worm = StartCopy(kWormProcessName);

  // Just before each delete and each step of the termination, what is still there.
  std::vector<std::vector<std::string>> seen;
  std::vector<Op> ops;
  platform::fault::Scope scope;
  platform::fault::SetHook([&](Op op) {
    ops.push_back(op);
    if (op == Op::Delete || op == Op::ProcessSnapshot) seen.push_back(PresentWormFiles());
    return platform::kSuccess;
  });

  CleanSystem();

  const auto all = windows_.WormFiles();
  const auto from = [&](int first) { return std::vector<std::string>(all.begin() + first, all.end()); };
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{from(kSysVbs), from(kSysDll), from(kWinVbs), from(kWinDll),
                                                         from(kSysExe),  // the snapshot
                                                         from(kSysExe), from(kWinExe)}));
  EXPECT_EQ(ops, (std::vector<Op>{Op::WindowsDirectory, Op::Delete, Op::Delete, Op::Delete, Op::Delete,
                                  Op::ProcessSnapshot, Op::EndProcess, Op::Delete, Op::Delete}));
  EXPECT_TRUE(PresentWormFiles().empty());
  for (const auto& path : bystanders) EXPECT_TRUE(fs::exists(path)) << path;
  ASSERT_TRUE(worm->WaitEnded(seconds(10)));
  EXPECT_TRUE(worm->Terminated());
}

TEST_F(SystemCleanup, CleanSystemDeletesExactlyTheDroppedFilesThatAreThere) {
  const struct {
    std::vector<int> files;
    std::vector<int> folders;  // folders under a worm file's name: no file, so they stay
  } cases[] = {
      {{}, {}},  // a clean system
      {{kSysDll, kWinExe}, {}},
      {{kWinVbs}, {}},
      {{kSysVbs, kSysExe}, {kWinDll}},
      {{}, {kSysVbs, kWinExe}},
  };
  for (const auto& c : cases) {
    for (int which : c.files) windows_.PutFile(Worm(which));
    for (int which : c.folders) windows_.PutDirectory(Worm(which));
    const auto bystanders = PutBystanders();
    int deletes = 0;
    platform::fault::Scope scope;
    platform::fault::SetHook([&](Op op) {
      deletes += op == Op::Delete;
      return platform::kSuccess;
    });

    CleanSystem();

    EXPECT_EQ(deletes, static_cast<int>(c.files.size()));
    for (int which : c.files) EXPECT_FALSE(fs::exists(Worm(which))) << Worm(which);
    for (int which : c.folders) EXPECT_TRUE(fs::is_directory(Worm(which))) << Worm(which);
    for (const auto& path : bystanders) EXPECT_TRUE(fs::exists(path)) << path;
    for (int which : c.folders) fs::remove(Worm(which));
    for (const auto& path : bystanders) fs::remove(path);
  }
}

TEST_F(SystemCleanup, CleanSystemPassesOverWhatItCannotDoAndGoesOn) {
  for (const std::string& path : windows_.WormFiles()) windows_.PutFile(path);
  auto worm = StartCopy(kWormProcessName);
  platform::fault::Scope scope;
  platform::fault::FailNth(Op::Delete, platform::kAccessDenied, 1);  // system32's kernel.vbs
  platform::fault::FailNth(Op::ProcessSnapshot, 127);                // no Toolhelp on this system

  CleanSystem();

  EXPECT_EQ(PresentWormFiles(), std::vector<std::string>{Worm(kSysVbs)});
  EXPECT_FALSE(worm->WaitEnded(milliseconds(200)));
}

TEST_F(SystemCleanup, CleanSystemLeavesAFileHeldOpenAndGoesOn) {
  if (!test::ExclusiveHold::Supported()) GTEST_SKIP() << "only Windows refuses to delete an open file";
  for (const std::string& path : windows_.WormFiles()) windows_.PutFile(path);
  {
    test::ExclusiveHold hold(Worm(kWinDll));
    ASSERT_TRUE(hold.Held());
    CleanSystem();
  }
  EXPECT_EQ(PresentWormFiles(), std::vector<std::string>{Worm(kWinDll)});
}

TEST_F(SystemCleanup, CheckSystemAtStartLooksForSystem32sScriptOnly) {
  auto worm = StartCopy(kWormProcessName);
  const struct {
    std::vector<int> files;
    std::vector<int> folders;
    bool infected;
  } cases[] = {
      {{}, {}, false},
      {{kSysVbs}, {}, true},
      {{kSysVbs, kSysDll, kWinVbs, kSysExe}, {}, true},
      {{kWinVbs, kSysDll, kWinDll, kSysExe, kWinExe}, {}, false},  // kernel.vbs in the Windows folder only
      {{}, {kSysVbs}, false},                                      // a folder named kernel.vbs
  };
  for (const auto& c : cases) {
    for (int which : c.files) windows_.PutFile(Worm(which));
    for (int which : c.folders) windows_.PutDirectory(Worm(which));
    test::RecordingUserMessage message;
    bool goneWhenShown = false;
    message.onShow = [&](const std::string&) { goneWhenShown = !fs::exists(Worm(kSysVbs)); };

    CheckSystemAtStart(message);

    EXPECT_EQ(message.shown,
              c.infected ? std::vector<std::string>{"Your System is Infected !"} : std::vector<std::string>{});
    EXPECT_EQ(goneWhenShown, c.infected);
    for (int which : c.files) EXPECT_EQ(fs::exists(Worm(which)), which != kSysVbs) << Worm(which);
    for (int which : c.folders) EXPECT_TRUE(fs::is_directory(Worm(which))) << Worm(which);
    for (const std::string& path : windows_.WormFiles()) fs::remove(path);
  }
  EXPECT_TRUE(worm->Running()) << "the start-up check terminates nothing";
}

// The script cannot be deleted: held by another program for real, or failing through
// the seam where the system lets an open file be deleted.
TEST_F(SystemCleanup, CheckSystemAtStartTellsEvenWhenTheDeleteFails) {
  test::ForEachWayOfHolding({Op::Delete, platform::kAccessDenied}, "only Windows refuses to delete an open file",
                            [&](test::HeldFile& held) {
                              windows_.PutFile(Worm(kSysVbs));
                              ASSERT_TRUE(held.Hold(Worm(kSysVbs)));
                              test::RecordingUserMessage message;

                              CheckSystemAtStart(message);

                              EXPECT_EQ(message.shown, std::vector<std::string>{"Your System is Infected !"});
                              EXPECT_TRUE(fs::exists(Worm(kSysVbs)));
                            });
}

TEST_F(SystemCleanup, NeitherCallDeletesThroughASystem32ThatIsALink) {
  if (!kPosix) GTEST_SKIP() << "the system's own system32 is no folder to replace; CleanupReport covers Windows";
  // system32 in the Wine prefix leads to another folder: the worm's names land there.
  test::TempDir elsewhere;
  fs::remove(windows_.InWindows(kSystemFolderName));
  test::FolderLink link(windows_.InWindows(kSystemFolderName), elsewhere.Path());
  ASSERT_TRUE(link.Made()) << link.Why();
  for (const std::string& path : windows_.WormFiles()) windows_.PutFile(path);
  test::RecordingUserMessage message;

  CheckSystemAtStart(message);
  CleanSystem();

  // The script is there, so the user hears of it, though it could not be deleted.
  EXPECT_EQ(message.shown, std::vector<std::string>{"Your System is Infected !"});
  EXPECT_EQ(PresentWormFiles(), (std::vector<std::string>{Worm(kSysVbs), Worm(kSysDll), Worm(kSysExe)}));
  for (const char* name : {kWormScript, kWormLibrary, kWormProcessName}) {
    EXPECT_TRUE(fs::exists(elsewhere.Path() / name)) << name;
  }
}

TEST_F(SystemCleanup, WithoutAWindowsDirectoryNothingIsTouched) {
  for (const std::string& path : windows_.WormFiles()) windows_.PutFile(path);
  auto worm = StartCopy(kWormProcessName);
  const std::string text = platform::SystemErrorText(platform::kNotEnoughMemory);
  test::RecordingUserMessage message;
  std::vector<Op> ops;
  platform::fault::Scope scope;
  platform::fault::SetHook([&](Op op) {
    ops.push_back(op);
    return op == Op::WindowsDirectory ? platform::kNotEnoughMemory : platform::kSuccess;
  });

  for (const auto& call :
       {std::function<void()>(CleanSystem), std::function<void()>([&] { CheckSystemAtStart(message); })}) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), text);
    }
  }

  EXPECT_EQ(ops, (std::vector<Op>{Op::WindowsDirectory, Op::WindowsDirectory}));
  EXPECT_EQ(PresentWormFiles(), windows_.WormFiles());
  EXPECT_TRUE(message.shown.empty());
  EXPECT_FALSE(worm->WaitEnded(milliseconds(200)));
}

}  // namespace
}  // namespace kovrin
