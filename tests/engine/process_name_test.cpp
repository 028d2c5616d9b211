#include "engine/process_name.h"

#include <gtest/gtest.h>

#include <string>

namespace kovrin {
namespace {

TEST(ExecutableNameMatches, ByFileNamePartOrWholeTextFoldingOnlyAToZ) {
  const struct {
    std::string exeText, wanted;
    bool matches;
  } cases[] = {
      {"kernel.exe", "kernel.exe", true},
      {"KERNEL.EXE", "kernel.exe", true},
      {"Kernel.Exe", "kernel.exe", true},
      {"kernel.exe", "KERNEL.exe", true},  // folded on both sides
      {"C:\\WINDOWS\\system32\\kernel.exe", "kernel.exe", true},
      {"C:kernel.exe", "kernel.exe", true},  // a drive's current folder
      {"\\\\?\\C:\\Temp\\KERNEL.EXE", "kernel.exe", true},
      {"C:\\Temp\\kernel.exe", "c:\\temp\\KERNEL.EXE", true},  // the whole text
      {"mykernel.exe", "kernel.exe", false},
      {"kernel.exe.bak", "kernel.exe", false},
      {"kernel", "kernel.exe", false},
      {"kernel.ex", "kernel.exe", false},
      {"C:\\kernel.exe\\", "kernel.exe", false},  // a folder of that name
      {"C:\\kernel.exe\\x.exe", "kernel.exe", false},
      {"/opt/kernel.exe", "kernel.exe", false},   // a slash is no separator here
      {"kernel[.exe", "kernel{.exe", false},      // only letters fold, not their neighbours
      {"k\xc9rnel.exe", "k\xe9rnel.exe", false},  // nor letters beyond a to z
      {"k\xc9rnel.exe", "K\xc9RNEL.EXE", true},
      {"", "", false},  // an unknown name names nothing
      {"", "kernel.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ExecutableNameMatches(c.exeText, c.wanted), c.matches) << c.exeText;
}

TEST(ProcessMatches, SplitsOnlyAWindowsTextIntoFoldersAndName) {
  const struct {
    std::string exeFile;
    bool windowsText;
    bool matches;
  } cases[] = {
      {"x:kernel.exe", true, true},                                      // a drive's current folder
      {"a\\KERNEL.EXE", true, true},    {"x:kernel.exe", false, false},  // a native program's name, colon and all
      {"a\\kernel.exe", false, false},  {"Kernel.Exe", false, true},
      {"kernel.exe.bak", false, false}, {"", false, false},
  };
  for (const auto& c : cases) {
    platform::ProcessEntry entry;
    entry.exeFile = c.exeFile;
    entry.windowsText = c.windowsText;
    EXPECT_EQ(ProcessMatches(entry, "kernel.exe"), c.matches) << c.exeFile << " " << c.windowsText;
  }
}

}  // namespace
}  // namespace kovrin
