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

const std::string kGeneral = "A device attached to the system is not functioning";

TEST(FromErrno, GivesTheCodesTheEngineSpeaksOf) {
  const struct {
    int error;
    ErrorCode code;
  } cases[] = {
      {0, kSuccess},           {ENOENT, kFileNotFound},    {ENOTDIR, kPathNotFound}, {EMFILE, kTooManyOpenFiles},
      {EACCES, kAccessDenied}, {EBUSY, kSharingViolation}, {ENOSPC, kDiskFull},      {EIO, kIoDevice},
      {EPROTO, kGenFailure},   {ENODEV, kGenFailure},
  };
  for (const auto& c : cases) EXPECT_EQ(posix::FromErrno(c.error), c.code) << c.error;
}

TEST(FromErrno, KeepsAnErrnoWithoutACodeOfItsOwnForTheMessage) {
  ASSERT_EQ(posix::FromErrno(EPROTO), kGenFailure);
  EXPECT_EQ(SystemErrorText(kGenFailure), kGeneral + " (errno " + std::to_string(EPROTO) + ": Protocol error)");
  EXPECT_EQ(SystemErrorText(kAccessDenied), "Access is denied");  // another code: its own words only
  // Each thread has its own last failure.
  std::string elsewhere;
  std::thread([&] { elsewhere = SystemErrorText(kGenFailure); }).join();
  EXPECT_EQ(elsewhere, kGeneral);

  // A later failure with its own code takes its place.
  ASSERT_EQ(posix::FromErrno(ENOENT), kFileNotFound);
  EXPECT_EQ(SystemErrorText(kGenFailure), kGeneral);

  // So does one the test seam injects.
  ASSERT_EQ(posix::FromErrno(ENODEV), kGenFailure);
  fault::Scope scope;
  fault::FailNth(Op::Delete, kGenFailure);
  ASSERT_EQ(RemoveFile("/nonexistent/kovrin"), kGenFailure);
  EXPECT_EQ(SystemErrorText(kGenFailure), kGeneral);
}

}  // namespace
}  // namespace kovrin::platform
