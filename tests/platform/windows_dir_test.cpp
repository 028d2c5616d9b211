#include "platform/windows_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/fault.h"
#include "platform/path.h"
#include "support/windows_dir_fixture.h"

namespace kovrin::platform {
namespace {

TEST(WindowsDirectory, IsTheWinePrefixsOnPosix) {
  if (PathSeparator() != '/') GTEST_SKIP() << "Windows names its own directory; see the next test";
  const std::string deep = "/tmp/" + std::string(300, 'p');  // longer than any Windows buffer
  const struct {
    std::optional<std::string> winePrefix, home;
    std::string expected;
  } cases[] = {
      {"/srv/prefix", "/home/ann", "/srv/prefix/drive_c/windows"},
      {std::nullopt, "/home/ann", "/home/ann/.wine/drive_c/windows"},
      {"", "/home/ann", "/home/ann/.wine/drive_c/windows"},  // set but empty: as Wine reads it
      {deep, "/home/ann", deep + "/drive_c/windows"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv prefix("WINEPREFIX", c.winePrefix);
    test::ScopedEnv home("HOME", c.home);
    std::string directory;
    EXPECT_EQ(WindowsDirectory(directory), kSuccess);
    EXPECT_EQ(directory, c.expected);
  }
}

TEST(WindowsDirectory, IsAnExistingFolderWithSystem32OnWindows) {
  if (PathSeparator() != '\\') GTEST_SKIP() << "on POSIX the directory comes from the environment";
  std::string directory;
  ASSERT_EQ(WindowsDirectory(directory), kSuccess);
  EXPECT_TRUE(std::filesystem::is_directory(directory + "\\system32")) << directory;
  EXPECT_NE(directory.back(), '\0');
}

TEST(WindowsDirectory, ReportsAFailureOrAnEmptyAnswerThroughTheSeam) {
  const struct {
    ErrorCode injected;
    ErrorCode returned;
    std::string directory;
  } cases[] = {
      {kNotEnoughMemory, kNotEnoughMemory, "untouched"},
      {fault::kEmptySuccess, kSuccess, ""},  // no directory, and no error either
  };
  for (const auto& c : cases) {
    fault::Scope scope;
    fault::FailNth(Op::WindowsDirectory, c.injected);
    std::string directory = "untouched";
    EXPECT_EQ(WindowsDirectory(directory), c.returned) << c.injected;
    EXPECT_EQ(directory, c.directory) << c.injected;
  }
}

}  // namespace
}  // namespace kovrin::platform
