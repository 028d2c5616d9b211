#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/fault.h"
#include "platform/file.h"
#include "support/file_holds.h"
#include "support/temp_dir.h"

namespace kovrin::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileReadWrite, SetEndCutsAtThePositionAndKeepsTheBytesBefore) {
  const std::string content = "<html>caf\xE9</html>\r\n<script>tail</script>";
  const struct {
    std::int64_t cut;
    std::string expected;
  } cases[] = {
      {0, ""},
      {6, "<html>"},
      {18, "<html>caf\xE9</html>\r"},
      {static_cast<std::int64_t>(content.size()), content},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cut);
    const std::string path = dir.Write("page.htm", content);
    File file;
    ASSERT_EQ(file.OpenReadWrite(path), kSuccess);
    ASSERT_EQ(file.Seek(c.cut), kSuccess);
    ASSERT_EQ(file.SetEnd(), kSuccess);
    std::int64_t length = -1;
    ASSERT_EQ(file.Length(length), kSuccess);
    EXPECT_EQ(length, c.cut);
    ASSERT_EQ(file.Close(), kSuccess);
    EXPECT_EQ(test::ReadAll(path), c.expected);
    EXPECT_FALSE(test::IsOpenHere(path));
  }
}

TEST(FileReadWrite, NegativeSeekFailsAndLeavesThePosition) {
  test::TempDir dir;
  const std::string path = dir.Write("page.htm", "0123456789");
  File file;
  ASSERT_EQ(file.OpenReadWrite(path), kSuccess);
  ASSERT_EQ(file.Seek(4), kSuccess);
  EXPECT_NE(file.Seek(-20), kSuccess);
  std::int64_t at = -1;
  ASSERT_EQ(file.Position(at), kSuccess);
  EXPECT_EQ(at, 4);
}

TEST(FileReadWrite, RefusesWhatCannotBeWritten) {
  test::TempDir dir;
  const std::string readOnly = dir.Write("locked.htm", "<html></html>");
  test::MakeReadOnly(readOnly);
  fs::create_directory(dir.Path() / "folder.htm");
  const struct {
    std::string path;
    ErrorCode expected;
  } cases[] = {
      {dir.File("missing.htm"), kFileNotFound},
      {dir.File("folder.htm"), kAccessDenied},
      {readOnly, kAccessDenied},  // even for root, and under Wine
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    File file;
    EXPECT_EQ(file.OpenReadWrite(c.path), c.expected);
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_EQ(test::ReadAll(readOnly), "<html></html>");
  EXPECT_FALSE(test::IsOpenHere(readOnly));
}

TEST(FileReadWrite, SharesTheFileWithNobody) {
  if (!test::ExclusiveHold::Supported()) GTEST_SKIP() << "only Windows enforces sharing modes";
  test::TempDir dir;
  const std::string path = dir.Write("page.htm", "<html></html>");
  {
    File writer;
    ASSERT_EQ(writer.OpenReadWrite(path), kSuccess);
    File reader;
    EXPECT_EQ(reader.OpenRead(path), kSharingViolation);
    File second;
    EXPECT_EQ(second.OpenReadWrite(path), kSharingViolation);
  }
  {
    File reader;
    ASSERT_EQ(reader.OpenRead(path), kSuccess);  // others may be reading: still no write
    File writer;
    EXPECT_EQ(writer.OpenReadWrite(path), kSharingViolation);
  }
}

// A page that another program holds: caused for real, or through the seam where the
// system enforces no sharing modes.
TEST(FileReadWrite, AHeldFileIsNotOpenedForWriting) {
  test::TempDir dir;
  const std::string path = dir.Write("page.htm", "0123456789");
  test::ForEachWayOfHolding({Op::OpenReadWrite, kSharingViolation}, "only Windows enforces sharing modes",
                            [&](test::HeldFile& held) {
                              ASSERT_TRUE(held.Hold(path));
                              File file;
                              EXPECT_EQ(file.OpenReadWrite(path), kSharingViolation);
                              EXPECT_FALSE(file.IsOpen());
                            });
  EXPECT_EQ(test::ReadAll(path), "0123456789");
}

TEST(FileReadWrite, FaultSeamReachesSetEnd) {
  test::TempDir dir;
  const std::string path = dir.Write("page.htm", "0123456789");
  fault::Scope scope;
  File file;
  ASSERT_EQ(file.OpenReadWrite(path), kSuccess);
  ASSERT_EQ(file.Seek(3), kSuccess);
  fault::FailNth(Op::SetEnd, kAccessDenied);
  EXPECT_EQ(file.SetEnd(), kAccessDenied);
  ASSERT_EQ(file.Close(), kSuccess);
  EXPECT_EQ(test::ReadAll(path), "0123456789");
}

}  // namespace
}  // namespace kovrin::platform
