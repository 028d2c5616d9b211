#include "platform/posix/errno_map.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/error_text.h"
#include "platform/fault.h"
#include "platform/remove_file.h"

namespace kovrin::platform {
namespace {

TEST(FromErrno, GivesTheCodesTheEngineSpeaksOf) {
  const struct {
    int error;
    ErrorCode code;
  } cases[] = {
      {0, kSuccess},           {ENOENT, kFileNotFound},    {ENOTDIR, kPathNotFound}, {EMFILE, kTooManyOpenFiles},
      {EACCES, kAccessDenied}, {EBUSY, kSharingViolation}, {ENOSPC, kDiskFull},      {EIO, kIoDevice},
      {EROFS, kWriteProtect},  {EEXIST, kFileExists},      {EPROTO, kGenFailure},    {ENODEV, kGenFailure},
  };
  for (const auto& c : cases) EXPECT_EQ(posix::FromErrno(c.error), c.code) << c.error;
}

// The Windows code is what scripts see; the words are the system's own, each reason
// its own, not Windows' text for the code that stands in for it.
TEST(FromErrno, KeepsTheErrnoForTheMessage) {
  const struct {
    int error;
    std::string text;
  } cases[] = {
      {ENOENT, "ENOENT: No such file or directory"},
      {EACCES, "EACCES: Permission denied"},
      {EROFS, "EROFS: Read-only file system"},
      {ENAMETOOLONG, "ENAMETOOLONG: File name too long"},
      {EPROTO, "EPROTO: Protocol error"},
  };
  for (const auto& c : cases) {
    const ErrorCode code = posix::FromErrno(c.error);
    EXPECT_EQ(SystemErrorText(code), c.text) << c.error;
    EXPECT_EQ(OsErrorNumber(code), c.error);
  }
  // Only the last failure's code has them; another code its usual words.
  ASSERT_EQ(posix::FromErrno(EACCES), kAccessDenied);
  EXPECT_EQ(SystemErrorText(kFileNotFound), "The system cannot find the file specified");
  EXPECT_EQ(OsErrorNumber(kFileNotFound), 0);
  // Each thread has its own last failure.
  std::string elsewhere;
  std::thread([&] { elsewhere = SystemErrorText(kAccessDenied); }).join();
  EXPECT_EQ(elsewhere, "Access is denied");
}

TEST(FromErrno, ALaterFailureTakesThePlaceOfTheCause) {
  // A refusal of the layer's own, with the same code: no earlier errno is shown with it.
  ASSERT_EQ(posix::FromErrno(EACCES), kAccessDenied);
  ASSERT_EQ(posix::Refusal(kAccessDenied, "read-only: nobody has write permission"), kAccessDenied);
  EXPECT_EQ(SystemErrorText(kAccessDenied), "read-only: nobody has write permission");
  EXPECT_EQ(OsErrorNumber(kAccessDenied), 0);
  ASSERT_EQ(posix::FromErrno(EACCES), kAccessDenied);
  ASSERT_EQ(posix::Refusal(kAccessDenied), kAccessDenied);
  EXPECT_EQ(SystemErrorText(kAccessDenied), "Access is denied");

  // A code chosen by the layer, explained by an errno.
  ASSERT_EQ(posix::Because(kPathNotFound, ENOENT), kPathNotFound);
  EXPECT_EQ(SystemErrorText(kPathNotFound), "ENOENT: No such file or directory");
  EXPECT_EQ(OsErrorNumber(kPathNotFound), ENOENT);

  // One the test seam injects takes its place too.
  ASSERT_EQ(posix::FromErrno(ENODEV), kGenFailure);
  fault::Scope scope;
  fault::FailNth(Op::Delete, kGenFailure);
  ASSERT_EQ(RemoveFile("/nonexistent/kovrin"), kGenFailure);
  EXPECT_EQ(SystemErrorText(kGenFailure), "A device attached to the system is not functioning");
  EXPECT_EQ(OsErrorNumber(kGenFailure), 0);
}

}  // namespace
}  // namespace kovrin::platform
