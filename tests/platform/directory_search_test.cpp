#include "platform/directory_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/path.h"
#include "support/file_holds.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kovrin::platform {
namespace {

namespace fs = std::filesystem;

std::string Pattern(const test::TempDir& dir, const std::string& mask) {
  return dir.Path().string() + PathSeparator() + mask;
}

// Every entry a search delivers, name to attributes.
std::map<std::string, FoundEntry> SearchAll(const std::string& pattern, std::uint32_t set) {
  std::map<std::string, FoundEntry> found;
  DirectorySearch search;
  FoundEntry entry;
  for (ErrorCode code = search.First(pattern, set, entry); code == kSuccess; code = search.Next(entry)) {
    found[entry.name] = entry;
  }
  return found;
}

std::vector<std::string> Names(const std::map<std::string, FoundEntry>& found) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : found) names.push_back(name);
  return names;
}

TEST(AttributeFilter, OnlyHiddenSystemVolumeAndDirectoryExclude) {
  const struct {
    std::uint32_t attributes, set;
    bool passes;
  } cases[] = {
      {kAttrArchive, 0, true},  // plain file, empty set
      {kAttrReadOnly | kAttrArchive | kAttrReparsePoint, 0, true},
      {kAttrHidden, 47, true},
      {kAttrSystem | kAttrHidden, 47, true},
      {kAttrVolumeLabel, 47, true},
      {kAttrDirectory, 47, false},
      {kAttrDirectory | kAttrHidden, 63, true},
      {kAttrDirectory, kAttrDirectory, true},
      {kAttrDirectory | kAttrHidden, kAttrDirectory, false},  // hidden is not in the set
      {kAttrSystem, kAttrHidden, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PassesAttributeFilter(c.attributes, c.set), c.passes) << c.attributes << " in set " << c.set;
  }
}

TEST(DirectorySearch, MatchesByWindowsWildcardsAndFiltersDirectories) {
  test::TempDir dir;
  for (const char* name : {"index.htm", "INDEX2.HTM", "Page.Html", "notes.txt", ".htaccess", "readme", "a.b.htmx"}) {
    dir.Write(name, "x");
  }
  fs::create_directory(dir.Path() / "site.html");
  fs::create_directory(dir.Path() / "sub");

  const auto files = SearchAll(Pattern(dir, "*.ht*"), 47);
  EXPECT_EQ(Names(files), (std::vector<std::string>{".htaccess", "INDEX2.HTM", "Page.Html", "a.b.htmx", "index.htm"}));
  for (const auto& [name, entry] : files) EXPECT_FALSE(entry.IsDirectory()) << name;

  // "*.*" matches every name, with or without a period; set 63 lets directories through.
  const auto all = SearchAll(Pattern(dir, "*.*"), 63);
  for (const char* name : {".", "..", "site.html", "sub"}) {
    ASSERT_TRUE(all.count(name)) << name;
    EXPECT_TRUE(all.at(name).IsDirectory()) << name;
    EXPECT_FALSE(all.at(name).isLink) << name;
  }
  EXPECT_TRUE(all.count("readme"));
  EXPECT_FALSE(all.at("readme").IsDirectory());
  EXPECT_EQ(all.size(), 11u);

  EXPECT_EQ(Names(SearchAll(Pattern(dir, "?????.htm"), 47)), (std::vector<std::string>{"index.htm"}));
  EXPECT_EQ(Names(SearchAll(Pattern(dir, "*"), 47)).size(), 7u);
}

TEST(DirectorySearch, DeliversEntriesInTheSystemsListingOrder) {
  test::TempDir dir;
  for (const char* name : {"m.htm", "b.htm", "z.htm", "a.htm", "q.htm", "c.htm", "y.htm"}) dir.Write(name, "");
  for (const char* name : {"k", "d", "x"}) fs::create_directory(dir.Path() / name);

  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(dir.Path())) listed.push_back(entry.path().filename().string());
  std::vector<std::string> searched;
  DirectorySearch search;
  FoundEntry entry;
  for (ErrorCode code = search.First(Pattern(dir, "*.*"), 63, entry); code == kSuccess; code = search.Next(entry)) {
    if (entry.name != "." && entry.name != "..") searched.push_back(entry.name);
  }
  EXPECT_EQ(searched, listed);
}

TEST(DirectorySearch, FailsWithNothingOpenWhenThereIsNothingToDeliver) {
  test::TempDir dir;
  dir.Write("page.txt", "x");
  fs::create_directory(dir.Path() / "only.htm");
  const struct {
    std::string pattern;
    std::uint32_t set;
    ErrorCode code;
  } cases[] = {
      {Pattern(dir, "*.ht*"), 47, kFileNotFound},  // only a directory matches
      {Pattern(dir, "nothing*"), 63, kFileNotFound},
      {Pattern(dir, std::string("missing") + PathSeparator() + "*.*"), 63, kPathNotFound},
  };
  for (const auto& c : cases) {
    DirectorySearch search;
    FoundEntry entry;
    EXPECT_EQ(search.First(c.pattern, c.set, entry), c.code) << c.pattern;
    EXPECT_FALSE(search.IsOpen()) << c.pattern;
    EXPECT_NE(search.Next(entry), kSuccess);
  }
}

TEST(DirectorySearch, ClosesItselfAndEndsWithNoMoreFiles) {
  test::TempDir dir;
  dir.Write("one.htm", "x");
  const std::string folder = dir.Path().string();
  {
    DirectorySearch search;
    FoundEntry entry;
    ASSERT_EQ(search.First(Pattern(dir, "*.htm"), 47, entry), kSuccess);
    EXPECT_EQ(entry.name, "one.htm");
    EXPECT_TRUE(test::IsOpenHere(folder));
    EXPECT_EQ(search.Next(entry), kNoMoreFiles);
    EXPECT_EQ(search.Next(entry), kNoMoreFiles);

    DirectorySearch moved = std::move(search);
    EXPECT_FALSE(search.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    moved.Close();
    EXPECT_FALSE(test::IsOpenHere(folder));
    ASSERT_EQ(moved.First(Pattern(dir, "*.htm"), 47, entry), kSuccess);
  }
  EXPECT_FALSE(test::IsOpenHere(folder));
}

TEST(DirectorySearch, HiddenAndSystemEntriesPassTheirSets) {
  test::TempDir dir;
  const std::string file = dir.Write("secret.htm", "x");
  fs::create_directory(dir.Path() / "secretdir");
  if (!test::MakeHiddenAndSystem(file) || !test::MakeHiddenAndSystem(dir.Path() / "secretdir")) {
    GTEST_SKIP() << "POSIX has no hidden or system attributes";
  }
  const auto files = SearchAll(Pattern(dir, "secret*"), 47);
  ASSERT_EQ(Names(files), (std::vector<std::string>{"secret.htm"}));
  EXPECT_EQ(files.at("secret.htm").attributes & (kAttrHidden | kAttrSystem), kAttrHidden | kAttrSystem);
  EXPECT_TRUE(SearchAll(Pattern(dir, "secret*"), 63).count("secretdir"));
  EXPECT_FALSE(SearchAll(Pattern(dir, "secret*"), kAttrDirectory).count("secretdir"));
}

TEST(DirectorySearch, FolderLinksAreMarked) {
  test::TempDir dir;
  fs::create_directory(dir.Path() / "real");
  test::FolderLink link(dir.Path() / "linked", dir.Path() / "real");
  if (!link.Made()) GTEST_SKIP() << link.Why();
  const auto all = SearchAll(Pattern(dir, "*.*"), 63);
  ASSERT_TRUE(all.count("linked"));
  EXPECT_TRUE(all.at("linked").IsDirectory());
  EXPECT_TRUE(all.at("linked").isLink);
  EXPECT_FALSE(all.at("real").isLink);
  EXPECT_TRUE(SearchAll(Pattern(dir, "*.*"), 47).empty());  // a folder link is no file
}

TEST(DirectorySearch, PosixEntriesWithoutAWindowsCounterpartAreNotDelivered) {
#ifdef _WIN32
  GTEST_SKIP() << "pipes and dangling links in a folder listing are POSIX matters";
#else
  test::TempDir dir;
  dir.Write("page.htm", "x");
  ASSERT_EQ(::mkfifo(dir.File("pipe.htm").c_str(), 0644), 0);
  fs::create_symlink(dir.Path() / "page.htm", dir.Path() / "alias.htm");
  fs::create_symlink(dir.Path() / "gone.htm", dir.Path() / "dangling.htm");
  const auto files = SearchAll(Pattern(dir, "*.htm"), 47);
  EXPECT_EQ(Names(files), (std::vector<std::string>{"alias.htm", "page.htm"}));
  EXPECT_TRUE(files.at("alias.htm").isLink);
  EXPECT_EQ(files.at("alias.htm").attributes, kAttrArchive | kAttrReparsePoint);
  EXPECT_EQ(files.at("page.htm").attributes, kAttrArchive);
#endif
}

TEST(DirectorySearch, InjectedFaultsStopTheSearch) {
  test::TempDir dir;
  dir.Write("a.htm", "x");
  dir.Write("b.htm", "x");
  fault::Scope scope;
  DirectorySearch search;
  FoundEntry entry;
  fault::FailNth(Op::FindFirst, kAccessDenied);
  EXPECT_EQ(search.First(Pattern(dir, "*.htm"), 47, entry), kAccessDenied);
  EXPECT_FALSE(search.IsOpen());
  fault::FailNth(Op::FindNext, kNotEnoughMemory);
  ASSERT_EQ(search.First(Pattern(dir, "*.htm"), 47, entry), kSuccess);
  EXPECT_EQ(search.Next(entry), kNotEnoughMemory);
}

}  // namespace
}  // namespace kovrin::platform
