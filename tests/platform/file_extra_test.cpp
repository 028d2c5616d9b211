// The file calls the console's journal rests on: the creation that never overwrites,
// writing, flushing and sparse ranges.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file.h"
#include "support/temp_dir.h"

namespace kovrin::platform {
namespace {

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
