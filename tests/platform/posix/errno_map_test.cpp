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
  // A bare code has its usual words.
  EXPECT_EQ(SystemErrorText(kFileNotFound), "The system cannot find the file specified");
  EXPECT_EQ(OsErrorNumber(kFileNotFound), 0);
}

// The cause travels with the failure: later failures, on this thread or another, do
// not change what an earlier one says, however long it is kept.
TEST(FromErrno, TheCauseStaysWithItsFailure) {
  const ErrorCode denied = posix::FromErrno(EACCES);
  const ErrorCode refused = posix::Refusal(kAccessDenied, "read-only: nobody has write permission");
  const ErrorCode plain = posix::Refusal(kAccessDenied);
  const ErrorCode missing = posix::Because(kPathNotFound, ENOENT);
  std::string elsewhere;
  std::thread([&] { elsewhere = SystemErrorText(posix::FromErrno(EROFS)); }).join();
  fault::Scope scope;
  fault::FailNth(Op::Delete, kGenFailure);
  const ErrorCode injected = RemoveFile("/nonexistent/kovrin");

  const struct {
    ErrorCode code;
    ErrorCode expected;
    const char* text;
    int error;
  } cases[] = {
      {denied, kAccessDenied, "EACCES: Permission denied", EACCES},
      {refused, kAccessDenied, "read-only: nobody has write permission", 0},
      {plain, kAccessDenied, "Access is denied", 0},
      {missing, kPathNotFound, "ENOENT: No such file or directory", ENOENT},
      {injected, kGenFailure, "A device attached to the system is not functioning", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.code, c.expected) << c.text;
    EXPECT_EQ(SystemErrorText(c.code), c.text);
    EXPECT_EQ(OsErrorNumber(c.code), c.error) << c.text;
  }
  EXPECT_EQ(elsewhere, "EROFS: Read-only file system");
}

}  // namespace
}  // namespace kovrin::platform
