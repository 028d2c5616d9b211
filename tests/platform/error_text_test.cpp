#include "platform/error_text.h"

#include <gtest/gtest.h>

namespace kovrin::platform {
namespace {

TEST(TrimSystemMessage, RemovesTrailingBlanksControlsAndFullStopsOnly) {
  const struct {
    std::string raw, trimmed;
  } cases[] = {
      {"Access is denied.\r\n", "Access is denied"},
      {"Done. . \t\x01", "Done"},
      {"a.b.c", "a.b.c"},  // full stops inside stay
      {"  leading stays.", "  leading stays"},
      {"Caf\xe9.", "Caf\xe9"},  // bytes above 127 are letters, not controls
      {"...\r\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSystemMessage(c.raw), c.trimmed) << c.raw;
}

TEST(SystemErrorText, GivesTheSystemsWordsTrimmedAndNeverABlank) {
  for (ErrorCode code : {kFileNotFound, kPathNotFound, kAccessDenied, kSharingViolation, kNotEnoughMemory}) {
    const std::string text = SystemErrorText(code);
    ASSERT_FALSE(text.empty()) << code;
    EXPECT_EQ(text, TrimSystemMessage(text)) << code;
    EXPECT_EQ(text.find("System error"), std::string::npos) << code << ": " << text;
  }
  // An application's own code (bit 29): no system has words for it.
  EXPECT_EQ(SystemErrorText(0x20001234u), "System error 536875572");
}

}  // namespace
}  // namespace kovrin::platform
