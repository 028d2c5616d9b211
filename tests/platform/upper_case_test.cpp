#include "platform/upper_case.h"

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kovrin::platform {
namespace {

TEST(Cp1252UpperCase, FoldsLettersAndLeavesTheRest) {
  const ByteTable& t = Cp1252UpperCaseTable();
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    if (b >= 'a' && b <= 'z') {
      EXPECT_EQ(t[b], b - 32);
    } else if (b < 0x80) {
      EXPECT_EQ(t[b], b);
    }
  }
  EXPECT_EQ(t[0xE9], 0xC9);  // é
  EXPECT_EQ(t[0xF7], 0xF7);  // ÷ is no letter
  EXPECT_EQ(t[0xFF], 0x9F);  // ÿ
  EXPECT_EQ(t[0xDF], 0xDF);  // ß has no capital here
}

TEST(UpperCase, FoldsInPlaceWithoutChangingLength) {
  std::string text("</HtMl>\0abc", 11);
  UpperCase(text.data(), text.size());
  EXPECT_EQ(text, std::string("</HTML>\0ABC", 11));
}

// The POSIX backend's table must be the mapping Windows itself applies in code page 1252.
TEST(Cp1252UpperCase, EqualsCharUpperAForEveryByte) {
#ifdef _WIN32
  if (::GetACP() != 1252) GTEST_SKIP() << "the system code page is " << ::GetACP() << ", not 1252";
  const ByteTable& t = Cp1252UpperCaseTable();
  for (int b = 1; b < 256; ++b) {
    char text[2] = {static_cast<char>(b), 0};
    ::CharUpperA(text);
    EXPECT_EQ(static_cast<unsigned char>(text[0]), t[b]) << "byte " << b;
  }
  EXPECT_EQ(UpperCaseTable(), t);
#else
  GTEST_SKIP() << "CharUpperA exists only on Windows; this runs in the Windows build under Wine";
#endif
}

}  // namespace
}  // namespace kovrin::platform
