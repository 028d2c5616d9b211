#include "cli/report/path_encoding.h"

#include <gtest/gtest.h>

namespace kovrin::cli {
namespace {

TEST(PathEncoding, Utf8Validity) {
  struct Case {
    const char* bytes;
    bool valid;
  };
  const Case cases[] = {
      {"plain/index.html", true},
      {"caf\xC3\xA9", true},               // é
      {"\xE6\x97\xA5\xE6\x9C\xAC", true},  // 日本
      {"\xF0\x9F\x98\x80", true},          // an emoji, four bytes
      {"caf\xE9", false},                  // Latin-1
      {"\xC0\xAF", false},                 // overlong '/'
      {"\xED\xA0\x80", false},             // a surrogate
      {"\xF4\x90\x80\x80", false},         // past U+10FFFF
      {"\xE6\x97", false},                 // cut short
      {"\x80", false},                     // a lone continuation byte
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(PathEncoding, Base64) {
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foo"), "Zm9v");
  EXPECT_EQ(Base64("foob"), "Zm9vYg==");
  EXPECT_EQ(Base64(std::string("\xFF\x00\xFE", 3)), "/wD+");
}

TEST(PathEncoding, DisplayShowsControlsAndStrayBytesEscaped) {
  EXPECT_EQ(DisplayPath("site/caf\xC3\xA9.html"), "site/caf\xC3\xA9.html");
  EXPECT_EQ(DisplayPath("a\x1B[2Jb"), "a\\x1B[2Jb");          // an escape sequence
  EXPECT_EQ(DisplayPath("line\nforged"), "line\\x0Aforged");  // a forged report line
  EXPECT_EQ(DisplayPath("\xC2\x9B"
                        "31m"),
            "\\xC2\\x9B31m");  // a C1 control, as UTF-8
  EXPECT_EQ(DisplayPath("caf\xE9"), "caf\\xE9");
}

}  // namespace
}  // namespace kovrin::cli
