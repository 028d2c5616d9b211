#include "platform/remove_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fault.h"
#include "support/file_holds.h"
#include "support/temp_dir.h"

namespace kovrin::platform {
namespace {

namespace fs = std::filesystem;

TEST(RemoveFile, DeletesFilesOnlyAndSaysWhyNot) {
  test::TempDir dir;
  dir.Write("kernel.vbs", "x");
  fs::create_directory(dir.Path() / "TSP32v.dll");
  const struct {
    std::string path;
    ErrorCode code;
  } cases[] = {
      {dir.File("kernel.vbs"), kSuccess},
      {dir.File("missing.exe"), kFileNotFound},
      {dir.File("TSP32v.dll"), kAccessDenied},  // a directory stays
  };
  for (const auto& c : cases) EXPECT_EQ(RemoveFile(c.path), c.code) << c.path;
  EXPECT_FALSE(fs::exists(dir.Path() / "kernel.vbs"));
  EXPECT_TRUE(fs::is_directory(dir.Path() / "TSP32v.dll"));
}

TEST(RemoveFile, AFailureLeavesTheFile) {
  test::TempDir dir;
  const std::string path = dir.Write("kernel.exe", "x");
  fault::Scope scope;
  fault::FailNth(Op::Delete, kAccessDenied);
  EXPECT_EQ(RemoveFile(path), kAccessDenied);
  EXPECT_TRUE(fs::exists(path));
}

TEST(RemoveFile, AFileHeldOpenByAnotherStays) {
  if (!test::ExclusiveHold::Supported()) GTEST_SKIP() << "only Windows refuses to delete an open file";
  test::TempDir dir;
  const std::string path = dir.Write("kernel.vbs", "x");
  {
    test::ExclusiveHold hold(path);
    ASSERT_TRUE(hold.Held());
    EXPECT_EQ(RemoveFile(path), kSharingViolation);
  }
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(RemoveFile(path), kSuccess);
}

}  // namespace
}  // namespace kovrin::platform
