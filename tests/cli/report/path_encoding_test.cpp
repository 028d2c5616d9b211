#include "cli/report/path_encoding.h"

#include <gtest/gtest.h>

#include "platform/path.h"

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

TEST(PathEncoding, DisplayShowsWhatDoesNotShowAsItselfEscaped) {
  struct Case {
    const char* name;
    const char* shown;
  };
  const Case cases[] = {
      {"site/caf\xC3\xA9.html", "site/caf\xC3\xA9.html"},
      {"\xE6\x97\xA5\xE2\x80\x8F.htm", "\xE6\x97\xA5\xE2\x80\x8F.htm"},  // 日 and a right-to-left mark
      {"a\x1B[2Jb", "a\\x1B[2Jb"},                                       // an escape sequence
      {"line\nforged", "line\\x0Aforged"},                               // a forged report line
      {"\xC2\x9B"
       "31m",
       "\\xC2\\x9B31m"},        // a C1 control, as UTF-8
      {"caf\xE9", "caf\\xE9"},  // Latin-1
      {"\x7F", "\\x7F"},        // DEL
      // The bidirectional overrides, embeddings and isolates: "evil\u202Elmth.exe"
      // would read "evilexe.html".
      {"evil\xE2\x80\xAElmth.exe", "evil\\xE2\\x80\\xAElmth.exe"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD",
       "\\xE2\\x80\\xAA\\xE2\\x80\\xAB\\xE2\\x80\\xAC\\xE2\\x80\\xAD"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
       "\\xE2\\x81\\xA6\\xE2\\x81\\xA7\\xE2\\x81\\xA8\\xE2\\x81\\xA9"},
      {"\xE2\x81\xA5", "\xE2\x81\xA5"},  // U+2065, unassigned between them: shown
      // The line and paragraph separators.
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "a\\xE2\\x80\\xA8"
       "b\\xE2\\x80\\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayPath(c.name), c.shown) << c.shown;
}

TEST(PathEncoding, DisplayDoublesABackslashThatIsNotTheSeparator) {
  if (platform::IsSeparator('\\')) {
    // Windows: a name cannot hold one; the separators stay as they are.
    EXPECT_EQ(DisplayPath("C:\\site\\x1B.htm"), "C:\\site\\x1B.htm");
  } else {
    // A literal "\x1B" in a name, against the escaped byte.
    EXPECT_EQ(DisplayPath("site/\\x1B.htm"), "site/\\\\x1B.htm");
    EXPECT_EQ(DisplayPath("site/\x1B.htm"), "site/\\x1B.htm");
    EXPECT_EQ(DisplayPath("\\"), "\\\\");
  }
}

}  // namespace
}  // namespace kovrin::cli
