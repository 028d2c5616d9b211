// The console's walk over a held folder: by default the very list of the window's
// Find Files (CollectFiles), in its order, on real trees; with the selection options,
// what a plain walk by the same rules over the system's own listing gives; the folders
// passed over counted by reason.

#include "cli/page_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "discovery/collect_files.h"
#include "platform/path.h"
#include "platform/wildcard.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#endif

namespace kovrin::cli {
namespace {

namespace fs = std::filesystem;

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

struct Walked {
  std::vector<std::string> pages;
  std::vector<std::string> errors;
  // Each folder passed over, in walk order: its reason, path and a link's target.
  std::vector<std::string> passedOver;
  SkippedFolders skipped;
};

Walked Walk(const std::vector<std::string>& paths, const Selection& selection = {}) {
  Walked walked;
  walked.skipped = WalkPaths(paths, selection, [&](WalkItem&& item) {
    if (item.report && item.report->subject == Subject::Skipped) {
      const PageReport& report = *item.report;
      walked.passedOver.push_back(std::string(SkipReasonName(report.skipReason)) + " " + report.path +
                                  (report.linkTarget.empty() ? "" : " -> " + report.linkTarget));
      EXPECT_EQ(report.status, PageStatus::Clean);
      return;
    }
    (item.report ? walked.errors : walked.pages).push_back(item.path);
  });
  return walked;
}

std::vector<std::string> Collected(const std::string& path, const std::string& mask = "*.ht*") {
  std::vector<std::string> found;
  CollectFiles(found, path, mask);
  return found;
}

bool MatchesAny(const std::string& name, const std::vector<std::string>& masks) {
  return std::any_of(masks.begin(), masks.end(),
                     [&](const std::string& mask) { return platform::MatchesWildcard(name, mask); });
}

// The walk by the selection's rules over the system's own listing of each folder.
void ExpectedWalk(const fs::path& folder, const std::string& prefix, const Selection& selection,
                  std::vector<std::string>& out) {
  std::vector<std::string> subfolders;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory()) {
      if (entry.is_symlink()) continue;
      if (name[0] == '.' && !selection.hidden) continue;
      if (MatchesAny(name, selection.excludes)) continue;
      subfolders.push_back(name);
    } else if (MatchesAny(name, selection.masks) && !MatchesAny(name, selection.excludes)) {
      out.push_back(prefix + name);
    }
  }
  const char sep = platform::PathSeparator();
  for (const auto& name : subfolders) ExpectedWalk(folder / name, prefix + name + sep, selection, out);
}

const std::initializer_list<const char*> kTree = {"index.htm",
                                                  "INDEX2.HTM",
                                                  "Page.Html",
                                                  "notes.txt",
                                                  ".htaccess",
                                                  "style.css",
                                                  ".git/config.htm",
                                                  ".git/hooks/deep.htm",
                                                  ".hidden/",
                                                  "site.html/inner.htm",
                                                  "empty/",
                                                  "a/b/c/leaf.shtml",
                                                  "a/b/c/leaf.htmx",
                                                  "a/b/c/.dot.htm",
                                                  "a/b/c/.dotdir/no.htm",
                                                  "z.htm",
                                                  "m/7.htm",
                                                  "m/1.htm",
                                                  "m/q/deep.htm",
                                                  "m/a/x.htm",
                                                  "with space/p.html",
                                                  "node_modules/n.htm",
                                                  "cache/c.htm",
                                                  "cache/keep/k.htm"};

TEST(PageWalk, IsFindFilesWalkByDefault) {
  test::TempDir dir;
  Build(dir, kTree);
  fs::create_directories(dir.Path() / "elsewhere");
  dir.Write("elsewhere/far.htm", "<html>");
  test::FolderLink link(dir.Path() / "m" / "linked", dir.Path() / "elsewhere");
  ASSERT_TRUE(link.Made()) << link.Why();
  const std::string root = dir.Path().string();
  const std::string sep(1, platform::PathSeparator());
  // The PATH as given, with its separator or without.
  for (const std::string& path : {root, root + sep}) {
    SCOPED_TRACE(path);
    const Walked walked = Walk({path});
    EXPECT_TRUE(walked.errors.empty());
    const std::vector<std::string> expected = Collected(path);
    ASSERT_EQ(expected.size(), 17u);
    EXPECT_EQ(walked.pages, expected);
    EXPECT_EQ(walked.skipped.period, 3);  // .git, .hidden, .dotdir
    EXPECT_EQ(walked.skipped.link, 1);
    EXPECT_EQ(walked.skipped.excluded, 0);
  }
  // Several PATHs in turn, a page among them whatever the mask.
  const std::string page = root + sep + "notes.txt";
  const Walked several = Walk({root + sep + "m", page, root + sep + "a"});
  std::vector<std::string> expected = Collected(root + sep + "m");
  expected.push_back(page);
  for (const std::string& path : Collected(root + sep + "a")) expected.push_back(path);
  EXPECT_EQ(several.pages, expected);
}

TEST(PageWalk, SelectionOptions) {
  test::TempDir dir;
  Build(dir, kTree);
  const std::string root = dir.Path().string();
  const std::string prefix = root + platform::PathSeparator();
  const struct {
    const char* name;
    Selection selection;
    SkippedFolders skipped;
  } cases[] = {
      {"excluded folders and pages", {{"*.ht*"}, {"node_modules", "c?che", "*.shtml"}, false, false}, {3, 0, 2, 0}},
      {"an exclusion does not reach into what is kept", {{"*.ht*"}, {"keep"}, false, false}, {3, 0, 1, 0}},
      {"folders named with a period", {{"*.ht*"}, {}, true, false}, {0, 0, 0, 0}},
      {"with a period, but not .git", {{"*.ht*"}, {".git"}, true, false}, {0, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> expected;
    ExpectedWalk(dir.Path(), prefix, c.selection, expected);
    ASSERT_FALSE(expected.empty());
    const Walked walked = Walk({root}, c.selection);
    EXPECT_EQ(walked.pages, expected);
    EXPECT_EQ(walked.skipped.period, c.skipped.period);
    EXPECT_EQ(walked.skipped.link, c.skipped.link);
    EXPECT_EQ(walked.skipped.excluded, c.skipped.excluded);
    EXPECT_EQ(walked.skipped.otherFileSystem, c.skipped.otherFileSystem);
  }
}

// Each mask alone takes what Find Files takes with it (on Windows a short name may
// match where the long one does not); several take what any of them takes, in the
// order of the walk.
TEST(PageWalk, MasksTakeWhatFindFilesTakesWithEach) {
  test::TempDir dir;
  Build(dir, kTree);
  dir.Write("readme", "x");
  dir.Write("m/a.txt", "x");
  const std::string root = dir.Path().string();
  const std::vector<std::string> all = Collected(root, "*.*");
  const std::vector<std::vector<std::string>> sets = {
      {"*.HTM"},     {"*.css"}, {".*"}, {"?.htm"}, {"*.*"}, {"*.css", "*.HTM"}, {"readme", "*.txt", "*.ht*"},
      {"*", "*.css"}};
  for (const auto& masks : sets) {
    std::vector<std::string> taken;
    for (const std::string& mask : masks) {
      for (std::string& path : Collected(root, mask)) taken.push_back(std::move(path));
    }
    std::vector<std::string> expected;
    for (const std::string& path : all) {
      if (std::find(taken.begin(), taken.end(), path) != taken.end()) expected.push_back(path);
    }
    Selection selection;
    selection.masks = masks;
    SCOPED_TRACE(masks.front() + (masks.size() > 1 ? " and more" : ""));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Walk({root}, selection).pages, expected);
  }
}

TEST(PageWalk, OneFileSystemPassesOverWhatIsMountedBelow) {
#ifdef _WIN32
  GTEST_SKIP() << "a volume mounted in a folder is a junction there, which the walk never follows anyway";
#else
  test::TempDir dir;
  Build(dir, {"index.htm", "mnt/", "sub/page.htm"});
  const fs::path mount = dir.Path() / "mnt";
  if (::mount("kovrin-test", mount.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount.string()};
  dir.Write("mnt/mounted.htm", "<html>");
  const std::string root = dir.Path().string();
  const Walked all = Walk({root});
  EXPECT_NE(std::find(all.pages.begin(), all.pages.end(), dir.File("mnt/mounted.htm")), all.pages.end());
  Selection selection;
  selection.oneFileSystem = true;
  const Walked one = Walk({root}, selection);
  EXPECT_EQ(one.pages, (std::vector<std::string>{dir.File("index.htm"), dir.File("sub/page.htm")}));
  EXPECT_EQ(one.skipped.otherFileSystem, 1);
  // Named itself, a mounted folder is walked.
  EXPECT_EQ(Walk({mount.string()}, selection).pages, (std::vector<std::string>{dir.File("mnt/mounted.htm")}));
#endif
}

// Every folder the walk passes over is named in walk order with its reason, a link
// with where it leads, so that a report can say what was not searched; files the
// masks pass over are counted.
TEST(PageWalk, EachFolderPassedOverIsNamedWithItsReason) {
  test::TempDir dir, data;
  Build(dir, {"index.htm", "notes.txt", "shop/a.htm", "shop/.cache/b.htm", "logs/x.log", "tmp/t.htm"});
  data.Write("uploads/infected.htm", "<html>");
  test::FolderLink link(dir.Path() / "shop" / "uploads", data.Path() / "uploads");
  ASSERT_TRUE(link.Made()) << link.Why();
  const std::string root = dir.Path().string();
  const std::string sep(1, platform::PathSeparator());
  Selection selection;
  selection.excludes = {"tmp"};
  const Walked walked = Walk({root}, selection);
  EXPECT_TRUE(walked.errors.empty());
  std::vector<std::string> passedOver = walked.passedOver;
  std::sort(passedOver.begin(), passedOver.end());  // the system's listing order within a folder
#ifdef _WIN32
  const std::string target;  // Wine does not read links made from Linux as links
#else
  const std::string target = " -> " + (data.Path() / "uploads").string();
#endif
  EXPECT_EQ(passedOver, (std::vector<std::string>{"excluded " + root + sep + "tmp" + sep,
                                                  "link " + root + sep + "shop" + sep + "uploads" + sep + target,
                                                  "period " + root + sep + "shop" + sep + ".cache" + sep}));
  EXPECT_EQ(walked.skipped.link, 1);
  EXPECT_EQ(walked.skipped.period, 1);
  EXPECT_EQ(walked.skipped.excluded, 1);
  EXPECT_EQ(walked.skipped.maskedFiles, 2);  // notes.txt, x.log
}

TEST(PageWalk, APathThatNamesNothingIsAPathError) {
  test::TempDir dir;
  std::vector<PageReport> reports;
  WalkPaths({dir.File("missing"), ""}, {}, [&](WalkItem&& item) {
    ASSERT_TRUE(item.report);
    reports.push_back(*item.report);
  });
  ASSERT_EQ(reports.size(), 2u);
  for (const PageReport& report : reports) {
    EXPECT_EQ(report.subject, Subject::Path);
    EXPECT_EQ(report.status, PageStatus::Error);
    ASSERT_TRUE(report.error);
    EXPECT_NE(report.error->message.find("check the PATH"), std::string::npos) << report.error->message;
  }
}

}  // namespace
}  // namespace kovrin::cli
