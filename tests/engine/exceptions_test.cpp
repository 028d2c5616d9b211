#include "engine/exceptions.h"

#include <gtest/gtest.h>

namespace kovrin {
namespace {

TEST(EInOutError, MessageFollowsTheCode) {
  const struct {
    platform::ErrorCode code;
    const char* message;
  } cases[] = {
      {2, "File not found"},
      {3, "Invalid filename"},
      {4, "Too many open files"},
      {5, "File access denied"},
      {100, "Read beyond end of file"},
      {101, "Disk full"},
      {106, "Invalid numeric input"},
      {32, "I/O error 32"},
      {1117, "I/O error 1117"},
  };
  for (const auto& c : cases) {
    const EInOutError error(c.code);
    EXPECT_EQ(error.ErrorCode(), c.code);
    EXPECT_STREQ(error.what(), c.message);
    const Exception& base = error;  // caught as the base type, the text is the same
    EXPECT_EQ(base.Message(), c.message);
  }
}

}  // namespace
}  // namespace kovrin
