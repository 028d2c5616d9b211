#include "platform/file_exists.h"

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace kovrin::platform
