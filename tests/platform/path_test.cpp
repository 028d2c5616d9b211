#include "platform/path.h"

#include <gtest/gtest.h>

#include <string>

namespace kovrin::platform {
namespace {

// Paths written with '/' and turned into the system's own separator; Windows also
// reads '/' and a drive's ':' as the end of a folder.
std::string Native(std::string path) {
  for (char& c : path) {
    if (c == '/') c = PathSeparator();
  }
  return path;
}

TEST(PathSyntax, SplitsAPathIntoItsFolderAndItsName) {
  const struct {
    const char* path;
    const char* folder;
    const char* name;
  } cases[] = {
      {"/srv/www/index.htm", "/srv/www/", "index.htm"},
      {"/srv/www/", "/srv/www/", ""},
      {"index.htm", "", "index.htm"},
      {"", "", ""},
      {"/", "/", ""},
      {"a/b.c/d", "a/b.c/", "d"},
  };
  for (const auto& c : cases) {
    const std::string path = Native(c.path);
    EXPECT_EQ(FolderOf(path), Native(c.folder)) << c.path;
    EXPECT_EQ(NameOf(path), c.name) << c.path;
    EXPECT_EQ(FolderOf(path) + NameOf(path), path) << c.path;
  }
  if (PathSeparator() == '\\') {
    EXPECT_EQ(NameOf("C:page.htm"), "page.htm");
    EXPECT_EQ(NameOf("C:\\www/page.htm"), "page.htm");
  }
}

TEST(PathSyntax, TellsAPathThatDoesNotDependOnTheCurrentFolder) {
  if (PathSeparator() == '/') {
    EXPECT_TRUE(IsAbsolute("/srv/www"));
    EXPECT_FALSE(IsAbsolute("srv/www"));
    EXPECT_FALSE(IsAbsolute(""));
  } else {
    EXPECT_TRUE(IsAbsolute("C:\\www"));
    EXPECT_TRUE(IsAbsolute("c:/www"));
    EXPECT_TRUE(IsAbsolute("\\\\server\\share"));
    EXPECT_FALSE(IsAbsolute("C:www"));
    EXPECT_FALSE(IsAbsolute("\\www"));
    EXPECT_FALSE(IsAbsolute("www"));
  }
}

}  // namespace
}  // namespace kovrin::platform
