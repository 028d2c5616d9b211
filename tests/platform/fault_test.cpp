#include "platform/fault.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/file.h"
#include "support/temp_dir.h"

namespace kovrin::platform {
namespace {

TEST(FaultSeam, FailsOnlyTheChosenCallOfTheChosenOperation) {
  test::TempDir dir;
  const std::string path = dir.Write("a.txt", "hello");
  fault::Scope scope;
  fault::FailNth(Op::Read, kIoDevice, 2);

  File file;
  ASSERT_EQ(file.OpenRead(path), kSuccess);
  char buf[8];
  std::uint32_t got = 0;
  EXPECT_EQ(file.Read(buf, 2, got), kSuccess);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(file.Read(buf, 2, got), kIoDevice);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(file.Read(buf, 8, got), kSuccess);  // a failure is taken once
  EXPECT_EQ(got, 3u);
}

TEST(FaultSeam, HookSeesEveryCallAndScopeEndsIt) {
  test::TempDir dir;
  const std::string path = dir.Write("a.txt", "x");
  std::vector<Op> seen;
  {
    fault::Scope scope;
    fault::SetHook([&](Op op) {
      seen.push_back(op);
      return op == Op::Length ? kAccessDenied : kSuccess;
    });
    File file;
    ASSERT_EQ(file.OpenRead(path), kSuccess);
    std::int64_t length = 0;
    EXPECT_EQ(file.Length(length), kAccessDenied);
    EXPECT_EQ(file.Close(), kSuccess);
  }
  EXPECT_EQ(seen, (std::vector<Op>{Op::OpenRead, Op::Length, Op::Close}));

  File file;  // the seam is gone with its scope
  ASSERT_EQ(file.OpenRead(path), kSuccess);
  std::int64_t length = 0;
  EXPECT_EQ(file.Length(length), kSuccess);
  EXPECT_EQ(length, 1);
}

}  // namespace
}  // namespace kovrin::platform
