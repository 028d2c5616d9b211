#include "platform/file_exists.h"

#include <gtest/gtest.h>

#include <filesystem>

#ifndef _WIN32
#include <sys/stat.h>

#include <cerrno>
#endif

#include "platform/error_text.h"
#include "support/temp_dir.h"

namespace kovrin::platform {
namespace {

TEST(FileExists, TrueOnlyForFilesWildcardsInTheLastComponent) {
  test::TempDir dir;
  dir.Write("page.htm", "x");
  dir.Write("sub/inner.html", "x");
  std::filesystem::create_directory(dir.Path() / "kernel.vbs");
  const struct {
    std::string path;
    bool exists;
  } cases[] = {
      {dir.File("page.htm"), true},
      {dir.File("missing.htm"), false},
      {dir.File("kernel.vbs"), false},  // a directory
      {dir.File("sub"), false},
      {dir.File("sub/inner.html"), true},
      {dir.File("p?ge.htm"), true},
      {dir.File("*.htm"), true},
      {dir.File("kernel.v?s"), false},  // the match is a directory
      {dir.File("q*.htm"), false},
      {dir.File("nowhere/page.htm"), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
}

// The kind tells the repair what it may open: a device or pipe never.
TEST(ProbeFile, TellsWhatANameLeadsTo) {
  test::TempDir dir;
  dir.Write("page.htm", "x");
  std::filesystem::create_directory(dir.Path() / "folder.htm");
  const struct {
    std::string path;
    FileKind kind;
  } cases[] = {
      {dir.File("page.htm"), FileKind::Regular},
      {dir.File("folder.htm"), FileKind::Directory},
      {dir.File("missing.htm"), FileKind::Missing},
      {dir.File("pa?e.htm"), FileKind::Regular},
  };
  for (const auto& c : cases) EXPECT_EQ(ProbeFile(c.path), c.kind) << c.path;
}

TEST(ProbeFile, SpecialFilesAreToldApart) {
#ifdef _WIN32
  const struct {
    std::string path;
    FileKind kind;
  } cases[] = {
      {"C:\\site\\con.html", FileKind::Special},  {"C:\\site\\COM1", FileKind::Special},
      {"C:\\site\\lpt9.htm", FileKind::Special},  {"\\\\.\\pipe\\kovrin", FileKind::Special},
      {"C:\\site\\com10.htm", FileKind::Missing}, {"C:\\site\\console.htm", FileKind::Missing},
  };
  for (const auto& c : cases) EXPECT_EQ(ProbeFile(c.path), c.kind) << c.path;
#else
  test::TempDir dir;
  const std::string pipe = dir.File("pipe.htm");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(ProbeFile(pipe), FileKind::Special);
  EXPECT_EQ(ProbeFile("/dev/null"), FileKind::Special);
  // A link counts as what it leads to.
  std::filesystem::create_symlink("/dev/null", dir.Path() / "null.htm");
  EXPECT_EQ(ProbeFile(dir.File("null.htm")), FileKind::Special);
#endif
}

// A name that is not there is told from one that could not be looked at: each reason
// its own code and words.
TEST(ProbeFile, SaysWhyANameIsMissing) {
  test::TempDir dir;
  dir.Write("page.htm", "x");
  ErrorCode why = kGenFailure;
  EXPECT_EQ(ProbeFile(dir.File("page.htm"), &why), FileKind::Regular);
  EXPECT_EQ(why, kSuccess);
  EXPECT_EQ(ProbeFile(dir.File("missing.htm"), &why), FileKind::Missing);
  EXPECT_TRUE(why == kFileNotFound || why == kPathNotFound) << why;
  EXPECT_EQ(ProbeFile(dir.File("page.htm/below.htm"), &why), FileKind::Missing);
  EXPECT_EQ(why, kPathNotFound);
#ifndef _WIN32
  EXPECT_EQ(SystemErrorText(why), "ENOTDIR: Not a directory");
  // Past PATH_MAX: not "cannot find the file".
  std::string deep = dir.Path().string();
  while (deep.size() < 5000) deep += "/" + std::string(200, 'd');
  EXPECT_EQ(ProbeFile(deep + "/page.htm", &why), FileKind::Missing);
  EXPECT_EQ(why, kFilenameTooLong);
  EXPECT_EQ(SystemErrorText(why), "ENAMETOOLONG: File name too long");
  EXPECT_EQ(OsErrorNumber(why), ENAMETOOLONG);
#endif
}

// Where '*' and '?' are letters of a name, the name itself comes first: a page called
// news*.html is not mistaken for the first name its mask would match.
TEST(ProbeFile, LiteralNameBeforeMask) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names cannot hold '*' or '?'";
#else
  test::TempDir dir;
  std::filesystem::create_directory(dir.Path() / "news1.html");
  dir.Write("news*.html", "x");
  EXPECT_EQ(ProbeFile(dir.File("news*.html")), FileKind::Regular);
  EXPECT_EQ(ProbeFile(dir.File("news?.html")), FileKind::Directory);  // no such name: the mask's first match
#endif
}

}  // namespace
}  // namespace kovrin::platform
