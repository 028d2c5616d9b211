#include "discovery/collect_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/exceptions.h"
#include "platform/fault.h"
#include "platform/path.h"
#include "platform/wildcard.h"
#include "support/expect_raises.h"
#include "support/file_holds.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

namespace kovrin {
namespace {

namespace fs = std::filesystem;
using platform::Op;

const char kMask[] = "*.ht*";

// Makes the listed entries below dir: names ending in '/' are folders, the rest files.
void Build(const test::TempDir& dir, std::initializer_list<const char*> entries) {
  for (std::string entry : entries) {
    if (entry.back() == '/') {
      fs::create_directories(dir.Path() / entry);
    } else {
      dir.Write(entry, "<html>");
    }
  }
}

std::string Root(const test::TempDir& dir) { return dir.Path().string() + platform::PathSeparator(); }

// The paths below root, with '/' between names, in the order found.
std::vector<std::string> Relative(const test::TempDir& dir, std::vector<std::string> found) {
  const std::string root = Root(dir);
  for (auto& path : found) {
    EXPECT_EQ(path.compare(0, root.size(), root), 0) << path;
    path.erase(0, root.size());
    std::replace(path.begin(), path.end(), platform::PathSeparator(), '/');
  }
  return found;
}

std::vector<std::string> Collect(const test::TempDir& dir, const std::string& mask = kMask) {
  std::vector<std::string> found;
  CollectFiles(found, dir.Path().string(), mask);
  return Relative(dir, found);
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// What the walk must give, built on the system's own listing of each folder: a
// folder's matching files in listing order, then each subfolder in listing order.
void ExpectedWalk(const fs::path& folder, const std::string& prefix, std::vector<std::string>& out) {
  std::vector<std::string> subfolders;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory()) {
      if (name[0] != '.') subfolders.push_back(name);
    } else if (platform::MatchesWildcard(name, kMask)) {
      out.push_back(prefix + name);
    }
  }
  for (const auto& name : subfolders) ExpectedWalk(folder / name, prefix + name + "/", out);
}

TEST(CollectFiles, NamingRulesOnASmallTree) {
  test::TempDir dir;
  Build(dir, {"index.htm", "INDEX2.HTM", "Page.Html", "notes.txt", ".htaccess", "readme", "style.css",
              ".git/config.htm", ".git/hooks/deep.htm", ".hidden/", "site.html/inner.htm", "empty/", "a/b/c/leaf.shtml",
              "a/b/c/leaf.htmx", "a/b/c/.dotted.htm", "a/b/c/.dotdir/skipped.htm"});
  test::MakeHiddenAndSystem(dir.Path() / "Page.Html");
  test::MakeHiddenAndSystem(dir.Path() / "a");

  EXPECT_EQ(Sorted(Collect(dir)), Sorted({".htaccess", "INDEX2.HTM", "Page.Html", "index.htm", "site.html/inner.htm",
                                          "a/b/c/leaf.htmx", "a/b/c/.dotted.htm"}));
  // The period rule is about folders only; a mask may well name dotted files.
  EXPECT_EQ(Sorted(Collect(dir, ".*")), Sorted({".htaccess", "a/b/c/.dotted.htm"}));
  EXPECT_EQ(Collect(dir, "*.css"), std::vector<std::string>{"style.css"});
  EXPECT_TRUE(Collect(dir, "*.nothing").empty());
}

TEST(CollectFiles, PreOrderInTheSystemsListingOrder) {
  test::TempDir dir;
  Build(dir, {"z.htm", "m/7.htm", "m/1.htm", "m/q/deep.htm", "m/a/x.htm", "b.htm", "c/k/j/i.htm", "c/a.htm",
              "c/k/z.htm", "y/", "d/e/f/g.htm", "d/0.htm", "k.html", "q/w/e.htm", "q/r.htm", "q/w/a/b.htm"});
  std::vector<std::string> expected;
  ExpectedWalk(dir.Path(), "", expected);
  ASSERT_EQ(expected.size(), 15u);
  EXPECT_EQ(Collect(dir), expected);
}

TEST(CollectFiles, AddsTheSeparatorOnlyWhenMissing) {
  test::TempDir dir;
  Build(dir, {"a.htm", "sub/b.htm"});
  const std::string bare = dir.Path().string();
  std::vector<std::string> withoutSeparator, withSeparator;
  CollectFiles(withoutSeparator, bare, kMask);
  CollectFiles(withSeparator, bare + platform::PathSeparator(), kMask);
  EXPECT_EQ(withoutSeparator, withSeparator);
  const std::string sep(1, platform::PathSeparator());
  EXPECT_EQ(withSeparator, (std::vector<std::string>{bare + sep + "a.htm", bare + sep + "sub" + sep + "b.htm"}));
}

TEST(CollectFiles, AppendsBehindWhatTheTargetHolds) {
  test::TempDir dir;
  Build(dir, {"a.htm"});
  std::vector<std::string> target{"kept", "kept too"};
  CollectFiles(target, dir.Path().string(), kMask);
  CollectFiles(target, dir.Path().string(), kMask);
  EXPECT_EQ(Relative(dir, {target.begin() + 2, target.end()}), (std::vector<std::string>{"a.htm", "a.htm"}));
  EXPECT_EQ(target[0], "kept");
  EXPECT_EQ(target[1], "kept too");
}

TEST(CollectFiles, MissingStartFolderGivesNothingAndEmptyOneIsRefused) {
  test::TempDir dir;
  std::vector<std::string> target{"kept"};
  CollectFiles(target, dir.File("missing"), kMask);
  CollectFiles(target, dir.Write("file.htm", "x"), kMask);  // a file is no folder to search
  EXPECT_EQ(target, std::vector<std::string>{"kept"});

  test::ExpectRaises<EInOutError>([&] { CollectFiles(target, "", kMask); }, platform::kPathNotFound);
  EXPECT_EQ(target, std::vector<std::string>{"kept"});
}

TEST(CollectFiles, UnsearchableFolderContributesNothingAndTheWalkGoesOn) {
  test::TempDir dir;
  Build(dir, {"top.htm", "one/a.htm", "one/below/b.htm", "two/c.htm"});
  // Tests run as root, where permission bits stop no search: fail both searches of
  // whichever subfolder the walk visits first (the 3rd and 4th searches).
  platform::fault::Scope scope;
  platform::fault::FailNth(Op::FindFirst, platform::kAccessDenied, 3);
  platform::fault::FailNth(Op::FindFirst, platform::kFilenameTooLong, 4);
  const auto found = Collect(dir);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], "top.htm");
  EXPECT_TRUE(found[1] == "one/a.htm" || found[1] == "two/c.htm") << found[1];
}

// The console reports the folders it could not search and takes each folder's pages
// out of the target as the walk leaves it: every folder once, in the walk's order,
// its files already appended, a failed search's code with the folder it belongs to.
TEST(CollectFiles, TellsOfEachFolderWithItsFilesAlreadyFound) {
  test::TempDir dir;
  Build(dir, {"top.htm", "one/a.htm", "one/below/b.htm", "two/c.htm", ".dot/d.htm"});
  struct Visit {
    std::string folder;
    platform::ErrorCode code;
    std::vector<std::string> found;  // what the target held when told
  };
  std::vector<Visit> visits;
  std::vector<std::string> target;
  const auto record = [&](const std::string& folder, platform::ErrorCode code) {
    visits.push_back({Relative(dir, {folder}).front(), code, Relative(dir, target)});
  };

  CollectFiles(target, dir.Path().string(), kMask, record);
  ASSERT_EQ(visits.size(), 4u);  // the period folder is not visited
  EXPECT_EQ(visits[0].folder, "");
  EXPECT_EQ(visits[0].found, std::vector<std::string>{"top.htm"});
  for (const auto& visit : visits) {
    EXPECT_EQ(visit.code, platform::kSuccess) << visit.folder;
    EXPECT_TRUE(visit.folder.empty() || visit.folder.back() == '/') << visit.folder;  // with its separator
    // Every file of the folder is in the target when the folder is told of.
    for (const auto& path : Relative(dir, target)) {
      if (path.rfind(visit.folder, 0) == 0 && path.find('/', visit.folder.size()) == std::string::npos) {
        EXPECT_NE(std::find(visit.found.begin(), visit.found.end(), path), visit.found.end()) << path;
      }
    }
  }
  // Pre-order: one's subfolder straight after one.
  const auto at = [&](const std::string& folder) {
    return std::find_if(visits.begin(), visits.end(), [&](const Visit& v) { return v.folder == folder; }) -
           visits.begin();
  };
  EXPECT_EQ(at("one/below/"), at("one/") + 1);

  // A folder whose file search fails is told of with that code; the walk goes on.
  visits.clear();
  target.clear();
  platform::fault::Scope scope;
  platform::fault::FailNth(Op::FindFirst, platform::kAccessDenied, 3);  // the first subfolder's files
  CollectFiles(target, dir.Path().string(), kMask, record);
  ASSERT_EQ(visits.size(), 4u);
  EXPECT_EQ(visits[0].code, platform::kSuccess);
  EXPECT_EQ(visits[1].code, platform::kAccessDenied) << visits[1].folder;
  EXPECT_EQ(visits[1].found, std::vector<std::string>{"top.htm"});
  for (std::size_t i = 2; i < visits.size(); ++i) EXPECT_EQ(visits[i].code, platform::kSuccess);
}

TEST(CollectFiles, RunningOutOfMemoryInASearchIsAnErrorNotAnEmptyFolder) {
  test::TempDir dir;
  Build(dir, {"a.htm", "b.htm", "c.htm"});
  platform::fault::Scope scope;
  platform::fault::FailNth(Op::FindNext, platform::kNotEnoughMemory);
  std::vector<std::string> target;
  EXPECT_THROW(CollectFiles(target, dir.Path().string(), kMask), EOutOfMemory);
  EXPECT_EQ(target.size(), 1u);  // what was found before stays
}

TEST(CollectFiles, NoMoreThanOneSearchIsOpenAtAnyTime) {
  test::TempDir dir;
  Build(dir, {"a/b/c/d.htm", "a/b/e.htm", "a/f/g.htm", "h/i.htm"});
  std::vector<std::string> folders{dir.Path().string()};
  for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
    if (entry.is_directory()) folders.push_back(entry.path().string());
  }
  int searches = 0;
  std::vector<std::string> openAtAStart;
  platform::fault::Scope scope;
  platform::fault::SetHook([&](Op op) {
    if (op != Op::FindFirst) return platform::kSuccess;
    ++searches;
    for (const auto& folder : folders) {
      if (test::IsOpenHere(folder)) openAtAStart.push_back(folder);
    }
    return platform::kSuccess;
  });
  EXPECT_EQ(Collect(dir).size(), 4u);
  EXPECT_EQ(searches, 2 * static_cast<int>(folders.size()));
  EXPECT_TRUE(openAtAStart.empty()) << openAtAStart.front();
}

TEST(CollectFiles, FolderLinksAreNeverFollowed) {
  test::TempDir dir;
  Build(dir, {"site/index.htm", "site/pages/p.htm", "elsewhere/other.htm"});
  // A loop back to the top, and a link to a folder the walk would not reach otherwise.
  test::FolderLink loop(dir.Path() / "site" / "pages" / "up", dir.Path());
  if (!loop.Made()) GTEST_SKIP() << loop.Why();
  test::FolderLink shortcut(dir.Path() / "site" / "shortcut", dir.Path() / "elsewhere");
  ASSERT_TRUE(shortcut.Made()) << shortcut.Why();

  std::vector<std::string> found;
  CollectFiles(found, (dir.Path() / "site").string(), kMask);
  const std::string sep(1, platform::PathSeparator());
  const std::string site = (dir.Path() / "site").string() + sep;
  EXPECT_EQ(found, (std::vector<std::string>{site + "index.htm", site + "pages" + sep + "p.htm"}));
}

TEST(CollectFiles, TreeDeeperThanThePathLimitEndsCleanlyOnASmallStack) {
  test::TempDir dir;
  // Past PATH_MAX (4096) on POSIX and MAX_PATH (260) on Windows, whatever the temp path.
#ifdef _WIN32
  const int levels = 300;
#else
  const int levels = 2500;
#endif
  test::DeepChain chain(dir.Path(), "d", levels, "f.htm");
  std::vector<std::string> found;
  // The walk keeps its path on the heap; a recursive one would need far more stack
  // than this at a depth of 2,000 folders.
  test::RunOnSmallStack(256 * 1024, [&] { CollectFiles(found, dir.Path().string(), kMask); });

  ASSERT_GT(found.size(), 50u);
  EXPECT_LT(found.size(), static_cast<std::size_t>(levels) + 1);  // the path limit cut the walk
  const std::string sep(1, platform::PathSeparator());
  std::string folder = dir.Path().string() + sep;
  for (std::size_t i = 0; i < found.size(); ++i, folder += "d" + sep) {
    ASSERT_EQ(found[i], folder + "f.htm") << "at level " << i;
  }
}

}  // namespace
}  // namespace kovrin
