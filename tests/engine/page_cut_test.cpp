// The cut reaches only the page that was searched: not a file linked in, not a page
// behind a folder swapped for a link, not a new page saved under the same name.

#include "engine/page_cut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/markers.h"
#include "engine/page_search.h"
#include "engine/repair_run.h"
#include "platform/fault.h"
#include "support/child_process.h"
#include "support/file_tree.h"
#include "support/infected_pages.h"
#include "support/repair_rig.h"
#include "support/temp_dir.h"
#include "support/windows_dir_fixture.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kovrin {
namespace {

namespace fs = std::filesystem;
using platform::Op;
namespace fault = platform::fault;

// Runs change once, at the moment the cut opens the page for writing: after every
// search is done, which is when another program's change does the most harm.
class AtTheCut {
 public:
  explicit AtTheCut(std::function<void()> change) {
    fault::SetHook([this, change = std::move(change)](Op op) {
      if (op == Op::OpenReadWrite && !done_) {
        done_ = true;
        change();
      }
      return platform::kSuccess;
    });
  }
  ~AtTheCut() { fault::Clear(); }
  AtTheCut(const AtTheCut&) = delete;
  AtTheCut& operator=(const AtTheCut&) = delete;

 private:
  bool done_ = false;
};

// Searches the page, then cuts it as the repair rules say.
CutResult SearchAndCut(const std::string& root, const std::string& path) {
  PageSearch page(path);
  EXPECT_GE(page.Find(kInfectionMarker), 0);
  const std::optional<CutPlan> plan = PlanCut(page);
  EXPECT_TRUE(plan.has_value());
  page.Close();
  return CutPage(root, path, page.Identity(), plan ? plan->cut : 0);
}

void Replace(const fs::path& path, const std::string& content) {
  const fs::path fresh = path.string() + ".new";
  std::ofstream(fresh, std::ios::binary) << content;
  fs::rename(fresh, path);  // as editors and deploy tools save a page
}

TEST(CutPage, CutsOnlyTheFileThatWasSearched) {
  const std::string victim = test::CleanPage() + "<!-- " + kInfectionMarker + " -->\r\n";
  const struct Case {
    const char* name;
    // Prepares the site (dir/site) and dir/outside; returns the change at the cut.
    std::function<std::function<void()>(const test::TempDir&)> prepare;
    const char* page;  // below site
    CutOutcome outcome;
    std::string after;  // the page's bytes afterwards
  } cases[] = {
      {"an ordinary page", [](const test::TempDir&) { return [] {}; }, "a/index.htm", CutOutcome::Cut,
       test::RepairedPage()},
      {"saved anew between the search and the cut",
       [](const test::TempDir& dir) {
         return [&dir] { Replace(dir.Path() / "site" / "a" / "index.htm", test::CleanPage()); };
       },
       "a/index.htm", CutOutcome::NotSameFile, test::CleanPage()},
      {"written in place between the search and the cut",
       [](const test::TempDir& dir) {
         return [&dir] {
           std::ofstream(dir.Path() / "site" / "a" / "index.htm", std::ios::binary | std::ios::app) << "<p>new</p>";
         };
       },
       "a/index.htm", CutOutcome::NotSameFile, test::InfectedPage() + "<p>new</p>"},
      {"with a second name",
       [](const test::TempDir& dir) {
         fs::create_hard_link(dir.Path() / "site" / "a" / "index.htm", dir.Path() / "outside" / "copy.htm");
         return [] {};
       },
       "a/index.htm", CutOutcome::HardLinks, test::InfectedPage()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    dir.Write("outside/victim.htm", victim);
    const std::string path = dir.Write(std::string("site/") + c.page, test::InfectedPage());
    const std::function<void()> change = c.prepare(dir);
    CutResult result;
    {
      AtTheCut at(change);
      result = SearchAndCut((dir.Path() / "site").string(), path);
    }
    EXPECT_EQ(result.outcome, c.outcome) << result.Reason();
    EXPECT_EQ(test::ReadAll(path), c.after);
    EXPECT_EQ(test::ReadAll(dir.File("outside/victim.htm")), victim);
  }
}

// Whatever took a page's name between its search and the cut is named for what it is:
// a new page, a folder, a pipe, a link; none reads as another.
TEST(CutPage, WhatTookThePagesNameIsToldForWhatItIs) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> replace;
    CutOutcome outcome;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"a new page", [](const fs::path& page) { Replace(page, test::CleanPage()); }, CutOutcome::NotSameFile,
       "changed since it was searched; not cut"},
      {"a folder",
       [](const fs::path& page) {
         fs::remove(page);
         fs::create_directory(page);
       },
       CutOutcome::NotSameFile, "is a folder, not a page; not cut"},
  };
#ifndef _WIN32
  cases.push_back({"a pipe",
                   [](const fs::path& page) {
                     fs::remove(page);
                     ASSERT_EQ(::mkfifo(page.c_str(), 0600), 0);
                   },
                   CutOutcome::NotSameFile, "is not a regular file (a device, pipe or socket); not cut"});
  cases.push_back({"a link",
                   [](const fs::path& page) {
                     fs::remove(page);
                     fs::create_symlink(page.parent_path() / "other.htm", page);
                   },
                   CutOutcome::Linked, "is itself a link or junction; not cut"});
#endif
  std::vector<std::string> reasons;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    dir.Write("site/other.htm", test::InfectedPage());
    const std::string path = dir.Write("site/index.htm", test::InfectedPage());
    CutResult result;
    {
      AtTheCut at([&] { c.replace(path); });
      result = SearchAndCut(dir.File("site"), path);
    }
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.Reason(), c.reason);
    EXPECT_EQ(test::ReadAll(dir.File("site/other.htm")), test::InfectedPage());
    reasons.push_back(result.Reason());
  }
  // And a folder swapped for a link on the way is its own reason again.
  reasons.push_back(CutResult{CutOutcome::Linked, platform::kStoppedOnSymlink}.Reason());
  EXPECT_EQ(reasons.back(), "a link or junction lies on its path; not cut");
  std::sort(reasons.begin(), reasons.end());
  EXPECT_EQ(std::unique(reasons.begin(), reasons.end()), reasons.end());
}

// A link placed in the site, with no race at all: it is searched, never cut.
TEST(CutPage, ALinkToAFileIsSearchedButNeverCut) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine makes no link to a file for a Windows program (links to folders are tested)";
#else
  const std::string victim = test::CleanPage() + "<!-- " + kInfectionMarker + " -->\r\nlog line\r\n";
  test::TempDir dir;
  const std::string victimPath = dir.Write("outside/notes.log", victim);
  const fs::path site = dir.Path() / "site";
  fs::create_directories(site);
  fs::create_symlink(victimPath, site / "notes.htm");
  const std::string listed = (site / "notes.htm").string();
  EXPECT_EQ(SearchAndCut(site.string(), listed).outcome, CutOutcome::Linked);
  // Nor by the window, which names no root.
  test::RepairRig rig({listed});
  rig.Run();
  EXPECT_TRUE(rig.log.lines.empty());
  EXPECT_EQ(rig.files.entries, std::vector<std::string>{listed});
  EXPECT_EQ(rig.message.shown, std::vector<std::string>{test::Closing(0)});
  EXPECT_EQ(test::ReadAll(victimPath), victim);
#endif
}

// The page's folder swapped for a link to another site between the search and the cut.
TEST(CutPage, AFolderSwappedForALinkIsNotFollowed) {
  const std::string victim = test::CleanPage() + "<!-- " + kInfectionMarker + " -->\r\n";
  test::TempDir dir;
  dir.Write("outside/other/page.htm", victim);
  const std::string page = dir.Write("site/sub/page.htm", test::InfectedPage());
  const fs::path site = dir.Path() / "site";
  std::optional<test::FolderLink> link;
  CutResult result;
  {
    AtTheCut at([&] {
      fs::rename(site / "sub", site / "sub.old");
      link.emplace(site / "sub", dir.Path() / "outside" / "other");
    });
    result = SearchAndCut(site.string(), page);
  }
  ASSERT_TRUE(link && link->Made()) << (link ? link->Why() : "");
  EXPECT_EQ(result.outcome, CutOutcome::Linked) << result.Reason();
  EXPECT_EQ(test::ReadAll(dir.File("outside/other/page.htm")), victim);
  EXPECT_EQ(test::ReadAll((site / "sub.old" / "page.htm").string()), test::InfectedPage());
  // The window's run, with no root named, refuses it the same way.
  test::RepairRig rig({page});
  rig.Run();
  EXPECT_EQ(rig.files.entries, std::vector<std::string>{page});
  EXPECT_EQ(test::ReadAll(dir.File("outside/other/page.htm")), victim);
}

TEST(CutPage, TheRootMayItselfBeALinkButThePageMustLieBelowIt) {
  test::TempDir dir;
  const std::string page = dir.Write("real/site/index.htm", test::InfectedPage());
  test::FolderLink root(dir.Path() / "www", dir.Path() / "real" / "site");
  if (!root.Made()) GTEST_SKIP() << root.Why();
  const std::string viaRoot = (dir.Path() / "www" / "index.htm").string();
  // Outside the root the user named: refused without being opened.
  EXPECT_EQ(SearchAndCut((dir.Path() / "elsewhere").string(), viaRoot).outcome, CutOutcome::NotOpened);
  EXPECT_EQ(test::ReadAll(page), test::InfectedPage());
  EXPECT_TRUE(SearchAndCut((dir.Path() / "www").string(), viaRoot).Done());
  EXPECT_EQ(test::ReadAll(page), test::RepairedPage());
}

TEST(CutPage, WitnessSeesThePageBeforeAndAfterAndCanStopTheCut) {
  struct Witness : CutWitness {
    std::string before;
    std::int64_t length = -1, cut = -1, kept = -1;
    bool refuse = false;
    platform::ErrorCode AroundCut(platform::File& page, std::int64_t pageLength, std::int64_t at,
                                  const MakeCut& makeCut) override {
      length = pageLength;
      cut = at;
      before.resize(static_cast<std::size_t>(pageLength));
      std::uint32_t got = 0;
      EXPECT_EQ(page.Seek(0), platform::kSuccess);
      EXPECT_EQ(page.Read(before.data(), static_cast<std::uint32_t>(before.size()), got), platform::kSuccess);
      if (refuse) throw Exception("journal full");
      return makeCut();
    }
    void AfterCut(platform::File&, std::int64_t at) override { kept = at; }
  };
  test::TempDir dir;
  const std::string path = dir.Write("site/index.htm", test::InfectedPage());
  for (bool refuse : {true, false}) {
    SCOPED_TRACE(refuse);
    Witness witness;
    witness.refuse = refuse;
    PageSearch page(path);
    ASSERT_GE(page.Find(kInfectionMarker), 0);
    const std::optional<CutPlan> plan = PlanCut(page);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->rule, CutRule::EndTag);
    page.Close();
    if (refuse) {
      EXPECT_THROW(CutPage(dir.File("site"), path, page.Identity(), plan->cut, &witness), Exception);
      EXPECT_EQ(test::ReadAll(path), test::InfectedPage());
      EXPECT_EQ(witness.kept, -1);
    } else {
      EXPECT_TRUE(CutPage(dir.File("site"), path, page.Identity(), plan->cut, &witness).Done());
      EXPECT_EQ(test::ReadAll(path), test::RepairedPage());
      EXPECT_EQ(witness.kept, static_cast<std::int64_t>(test::RepairedPage().size()));
    }
    EXPECT_EQ(witness.before, test::InfectedPage());
    EXPECT_EQ(witness.length, static_cast<std::int64_t>(test::InfectedPage().size()));
    EXPECT_EQ(witness.cut, static_cast<std::int64_t>(test::RepairedPage().size()));
  }
}

TEST(CutPage, AFailedCloseAfterTheCutIsReported) {
  test::TempDir dir;
  const std::string path = dir.Write("site/index.htm", test::InfectedPage());
  PageSearch page(path);
  ASSERT_GE(page.Find(kInfectionMarker), 0);
  const std::optional<CutPlan> plan = PlanCut(page);
  ASSERT_TRUE(plan);
  page.Close();
  const platform::fault::Scope seam;
  platform::fault::FailNth(platform::Op::Close, platform::kIoDevice);
  const CutResult result = CutPage(dir.File("site"), path, page.Identity(), plan->cut);
  // The cut was made; that it may not have reached storage is said, not passed over.
  EXPECT_TRUE(result.Done());
  EXPECT_EQ(result.closed, platform::kIoDevice);
}

// Another user swaps pages and folders of the site with links to files it must not
// reach, over and over, while runs go through the site: whatever the timing, only
// the site's own pages are ever cut, each either as it was or exactly cut.
TEST(RepairFiles, PagesAndFoldersSwappedWithLinksInALoopNeverLeadTheCutElsewhere) {
  const std::string swapper = test::SwapperPath();
  if (swapper.empty()) GTEST_SKIP() << "only Linux swaps two names in one step";
  constexpr int kPairs = 20, kRuns = 10;
  const std::string victim = test::PageBody() + "</html>\r\n<!-- " + kInfectionMarker + " -->\r\nkept\r\n";
  test::TempDir dir;
  const fs::path site = dir.Path() / "site";
  std::vector<std::string> listed, victims;
  for (int i = 0; i < kPairs; ++i) {
    const std::string n = std::to_string(i);
    victims.push_back(dir.Write("outside/victim-" + n + ".htm", victim));
    victims.push_back(dir.Write("outside/other-" + n + "/index.htm", victim));
    listed.push_back(dir.Write("site/page-" + n + ".htm", test::InfectedPage()));
    listed.push_back(dir.Write("site/dir-" + n + "/index.htm", test::InfectedPage()));
    fs::create_symlink(victims[victims.size() - 2], site / ("page-" + n + ".htm.swap"));
    fs::create_directory_symlink(dir.Path() / "outside" / ("other-" + n), site / ("dir-" + n + ".swap"));
  }
  int repaired = 0;
  {
    test::ScopedEnv env("KOVRIN_SWAP_DIR", site.string());
    test::ChildProcess attacker(swapper);
    ASSERT_TRUE(attacker.Started());
    for (int run = 0; run < kRuns; ++run) {
      test::RepairRig rig(listed);
      rig.Run();
      for (const std::string& entry : rig.files.entries) repaired += entry == kRepairedMark;
    }
  }
  for (const std::string& path : victims) EXPECT_EQ(test::ReadAll(path), victim) << path;
  // Wherever the swaps left each page, it is as it was or exactly cut.
  for (int i = 0; i < kPairs; ++i) {
    const std::string n = std::to_string(i);
    for (const fs::path& name : {site / ("page-" + n + ".htm"), site / ("page-" + n + ".htm.swap"),
                                 site / ("dir-" + n) / "index.htm", site / ("dir-" + n + ".swap") / "index.htm"}) {
      if (fs::is_symlink(name) || fs::is_symlink(name.parent_path())) continue;
      const std::string page = test::ReadAll(name.string());
      EXPECT_TRUE(page == test::InfectedPage() || page == test::RepairedPage()) << name;
    }
  }
  std::printf("[          ] %d of %d pages repaired while swapped\n", repaired, kRuns * 2 * kPairs);
}

}  // namespace
}  // namespace kovrin
