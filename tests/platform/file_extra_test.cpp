// The file calls the cut's safety and the console's journal rest on: the open below
// a root, the creation that never overwrites, writing, flushing and sparse ranges.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kovrin::platform {
namespace {

namespace fs = std::filesystem;

TEST(OpenReadWriteBelow, OpensOnlyRegularFilesBelowTheRoot) {
  test::TempDir dir;
  const std::string root = dir.File("site");
  dir.Write("site/a/page.htm", "<html></html>");
  dir.Write("outside.htm", "<html></html>");
  test::MakeReadOnly(dir.Write("site/locked.htm", "x"));
  fs::create_directory(dir.Path() / "site" / "folder.htm");
  const std::string sep(1, fs::path::preferred_separator);
  const struct {
    std::string root;
    std::string path;
    ErrorCode code;
  } cases[] = {
      {root, root + sep + "a" + sep + "page.htm", kSuccess},
      {root + sep, root + sep + "a" + sep + "page.htm", kSuccess},
      {"", root + sep + "a" + sep + "page.htm", kSuccess},
      {root, dir.File("outside.htm"), kBadPathname},
      {root, root + sep + ".." + sep + "outside.htm", kBadPathname},
      {root, root + "x" + sep + "page.htm", kBadPathname},
      {root, root + sep + "locked.htm", kAccessDenied},
      {root, root + sep + "folder.htm", kAccessDenied},
      {root, root + sep + "missing.htm", kFileNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root + " | " + c.path);
    File file;
    EXPECT_EQ(file.OpenReadWriteBelow(c.root, c.path), c.code);
    EXPECT_EQ(file.IsOpen(), c.code == kSuccess);
  }
}

TEST(OpenReadWriteBelow, APipeIsRefusedWithoutWaitingForAWriter) {
#ifdef _WIN32
  GTEST_SKIP() << "a pipe in a folder is POSIX's";
#else
  test::TempDir dir;
  const std::string pipe = dir.File("pipe.htm");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  File file;
  EXPECT_EQ(file.OpenReadWriteBelow(dir.Path().string(), pipe), kAccessDenied);
#endif
}

TEST(CreateNew, NeverOpensWhatExistsAndWritesWhatItIsGiven) {
  test::TempDir dir;
  const std::string existing = dir.Write("journal", "old");
  File file;
  EXPECT_EQ(file.CreateNew(existing), kFileExists);
  EXPECT_EQ(test::ReadAll(existing), "old");

  const std::string fresh = dir.File("fresh");
  ASSERT_EQ(file.CreateNew(fresh), kSuccess);
  const std::string text(300000, 'k');
  ASSERT_EQ(file.Write(text.data(), static_cast<std::uint32_t>(text.size())), kSuccess);
  ASSERT_EQ(file.Write("!", 1), kSuccess);
  EXPECT_EQ(file.Flush(), kSuccess);
  std::int64_t length = 0;
  ASSERT_EQ(file.Length(length), kSuccess);
  EXPECT_EQ(length, 300001);
  ASSERT_EQ(file.Close(), kSuccess);
  EXPECT_EQ(test::ReadAll(fresh), text + "!");
}

TEST(NextDataRange, SkipsHolesAndNeverLosesData) {
  test::TempDir dir;
  const std::string path = dir.File("sparse.htm");
  constexpr std::int64_t kMiB = 1 << 20;
  {
    std::ofstream out(path, std::ios::binary);
    out << "head";
    out.seekp(8 * kMiB);
    out << "middle";
    out.seekp(20 * kMiB);
    out << "tail";
  }
  File file;
  ASSERT_EQ(file.OpenRead(path), kSuccess);
  // Wherever the system can tell holes, it may say so; every stored byte is inside a
  // range it gives.
  std::int64_t from = 0, covered = 0;
  bool sawHead = false, sawMiddle = false, sawTail = false;
  for (int step = 0; step < 100 && from < 20 * kMiB + 4; ++step) {
    std::int64_t data = 0, end = 0;
    ASSERT_EQ(file.NextDataRange(from, data, end), kSuccess);
    ASSERT_GE(data, from);
    if (data >= end) break;
    sawHead = sawHead || (data <= 0 && end >= 4);
    sawMiddle = sawMiddle || (data <= 8 * kMiB && end >= 8 * kMiB + 6);
    sawTail = sawTail || (data <= 20 * kMiB && end >= 20 * kMiB + 4);
    covered += end - data;
    from = end;
  }
  EXPECT_TRUE(sawHead && sawMiddle && sawTail);
  EXPECT_LE(covered, 20 * kMiB + 4);
}

}  // namespace
}  // namespace kovrin::platform
