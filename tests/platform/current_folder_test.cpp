#include "platform/current_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file.h"
#include "support/temp_dir.h"

namespace kovrin::platform {
namespace {

namespace fs = std::filesystem;

TEST(CurrentFolder, EnteredFolderIsReportedAndRelativeNamesStartThere) {
  std::string before;
  ASSERT_EQ(CurrentFolder(before), kSuccess);
  EXPECT_EQ(fs::path(before), fs::current_path());
  test::TempDir dir;
#ifdef _WIN32
  // Windows keeps the current folder within MAX_PATH (error 206 past it).
  const fs::path deep = dir.Path() / "sub";
#else
  // Deeper than the first buffer the backend tries.
  const fs::path deep = dir.Path() / std::string(200, 'a') / std::string(200, 'b');
#endif
  fs::create_directories(deep);
  ASSERT_EQ(EnterFolder(deep.string()), kSuccess);
  std::string inside;
  const ErrorCode asked = CurrentFolder(inside);
  File file;
  const ErrorCode created = file.CreateNew("here.journal");
  file.Close();
  ASSERT_EQ(EnterFolder(before), kSuccess);
  EXPECT_EQ(asked, kSuccess);
  EXPECT_TRUE(fs::equivalent(fs::path(inside), deep)) << inside;
  EXPECT_EQ(created, kSuccess);
  EXPECT_TRUE(fs::exists(deep / "here.journal"));
}

TEST(CurrentFolder, AMissingFolderIsNotEntered) {
  test::TempDir dir;
  std::string before;
  ASSERT_EQ(CurrentFolder(before), kSuccess);
  const ErrorCode code = EnterFolder((dir.Path() / "missing").string());
  EXPECT_TRUE(code == kFileNotFound || code == kPathNotFound) << code;
  std::string after;
  ASSERT_EQ(CurrentFolder(after), kSuccess);
  EXPECT_EQ(after, before);
}

TEST(FlushFolder, FlushesAFolderAndTheCurrentOne) {
  test::TempDir dir;
  dir.Write("new.journal", "x");
  EXPECT_EQ(FlushFolder(dir.Path().string()), kSuccess);
  EXPECT_EQ(FlushFolder(""), kSuccess);
#ifndef _WIN32
  // Windows has nothing to flush for a folder; elsewhere a missing one is an error.
  EXPECT_EQ(FlushFolder((dir.Path() / "missing").string()), kFileNotFound);
#endif
}

}  // namespace
}  // namespace kovrin::platform
