// Two runs that cut the same pages at once: two watches of nested folders, and a repair
// beside a watch. Each page is cut by one of them and reported repaired once; the other
// finds it changed (or clean) and says so. Undo of both journals puts every page back.

#include <sys/file.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/posix/watcher.h"
#include "cli/run_program.h"
#include "support/infected_pages.h"
#include "support/temp_dir.h"

namespace kovrin::test {
namespace {

namespace fs = std::filesystem;

constexpr int kPages = 200;

std::vector<Json> JsonLines(const ProgramRun& run) {
  std::vector<Json> objects;
  for (const std::string& line : Lines(run.out)) objects.push_back(Json::parse(line, nullptr, false));
  return objects;
}

// The pages, written whole under staging names and renamed in, in one burst, as an
// upload does: every run that sees one sees it whole, and the runs meet on them.
std::vector<std::string> Upload(const fs::path& folder, const fs::path& staging) {
  std::vector<std::string> names, pages;
  for (int i = 0; i < kPages; ++i) {
    std::string name = std::to_string(i);
    name.insert(0, "p").append(".html");
    WriteInPieces(staging / name, InfectedPage(), 1);
    names.push_back(name);
  }
  for (const std::string& name : names) {
    fs::rename(staging / name, folder / name);
    pages.push_back((folder / name).string());
  }
  return pages;
}

// How often each page was reported repaired, over the runs' objects.
void CountRepaired(const std::vector<Json>& objects, std::map<std::string, int>& counts) {
  for (const Json& object : objects) {
    if (object.value("type", "") == "page" && object.value("status", "") == "repaired") {
      ++counts[object["path"].value("text", "")];
    }
  }
}

// Waits until every page is cut (as the runs left it on disk).
bool AllCut(const std::vector<std::string>& pages) {
  const auto end = Clock::now() + kDeadline;
  while (Clock::now() < end) {
    bool all = true;
    for (const std::string& page : pages) all = all && ReadAll(page) == RepairedPage();
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Every page reported repaired exactly once; the journals' records, one per page, put
// every page back.
void ExpectEachOnceAndUndo(const std::vector<std::string>& pages, const std::map<std::string, int>& counts,
                           const std::vector<std::string>& journals) {
  for (const std::string& page : pages) {
    const auto found = counts.find(page);
    EXPECT_EQ(found == counts.end() ? 0 : found->second, 1) << page;
  }
  std::size_t records = 0;
  for (const std::string& journal : journals) {
    if (!fs::exists(journal)) continue;  // a run that cut nothing keeps none
    const ProgramRun dry = RunCli({"undo", "--dry-run", "--json", journal});
    ASSERT_FALSE(JsonLines(dry).empty()) << dry.err;
    records += JsonLines(dry).back().at("records").get<std::size_t>();
  }
  EXPECT_EQ(records, pages.size());
  for (const std::string& journal : journals) {
    if (fs::exists(journal)) {
      EXPECT_EQ(RunCli({"undo", "-q", journal}).exitCode, 0) << journal;
    }
  }
  for (const std::string& page : pages) EXPECT_EQ(ReadAll(page), InfectedPage()) << page;
}

TEST(TwoCutters, TwoWatchesOfNestedFoldersReportEachPageOnce) {
  TempDir dir;
  const fs::path site = dir.Path() / "site", inner = site / "inner", staging = dir.Path() / "staging";
  fs::create_directories(inner);
  fs::create_directories(staging);
  const std::string outerJournal = dir.File("outer.journal"), innerJournal = dir.File("inner.journal");
  Watcher outer({"--repair", "--json", "--no-initial", "--journal", outerJournal, site.string()});
  Watcher nested({"--repair", "--json", "--no-initial", "--journal", innerJournal, inner.string()});
  ASSERT_TRUE(outer.Started() && nested.Started());
  ASSERT_TRUE(outer.Reported("watching")) << outer.Err();
  ASSERT_TRUE(nested.Reported("watching")) << nested.Err();

  const std::vector<std::string> pages = Upload(inner, staging);
  ASSERT_TRUE(AllCut(pages));
  // Each page is reported by one of them; wait until the reports cover every page.
  const auto covered = [&] {
    std::map<std::string, int> counts;
    CountRepaired(outer.Objects(), counts);
    CountRepaired(nested.Objects(), counts);
    return counts.size() == pages.size();
  };
  const auto end = Clock::now() + kDeadline;
  while (!covered() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The one that found a page cut under it says so as an error: exit code 2.
  EXPECT_NE(outer.Stop(SIGTERM), -1) << outer.Err();
  EXPECT_NE(nested.Stop(SIGTERM), -1) << nested.Err();
  std::map<std::string, int> counts;
  CountRepaired(outer.Objects(), counts);
  CountRepaired(nested.Objects(), counts);
  ExpectEachOnceAndUndo(pages, counts, {outerJournal, innerJournal});
}

TEST(TwoCutters, ARepairBesideAWatchReportsEachPageOnce) {
  TempDir dir;
  const fs::path site = dir.Path() / "site", staging = dir.Path() / "staging";
  fs::create_directories(site);
  fs::create_directories(staging);
  const std::string watchJournal = dir.File("watch.journal"), repairJournal = dir.File("repair.journal");
  Watcher watch({"--repair", "--json", "--no-initial", "--journal", watchJournal, site.string()});
  ASSERT_TRUE(watch.Started());
  ASSERT_TRUE(watch.Reported("watching")) << watch.Err();

  const std::vector<std::string> pages = Upload(site, staging);
  const ProgramRun repair = RunCli({"repair", "--json", "--journal", repairJournal, site.string()});
  EXPECT_NE(repair.exitCode, -1) << repair.err;
  ASSERT_TRUE(AllCut(pages));
  std::map<std::string, int> fromRepair;
  CountRepaired(JsonLines(repair), fromRepair);
  // The watch reports every page the repair did not.
  const auto end = Clock::now() + kDeadline;
  while (Clock::now() < end) {
    std::map<std::string, int> counts = fromRepair;
    CountRepaired(watch.Objects(), counts);
    if (counts.size() == pages.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(watch.Stop(SIGTERM), -1) << watch.Err();
  std::map<std::string, int> counts = fromRepair;
  CountRepaired(watch.Objects(), counts);
  // What the repair did not cut it reports as changed since it was searched, or found
  // clean: never as repaired too.
  for (const Json& object : JsonLines(repair)) {
    if (object.value("type", "") != "page" || object.value("status", "") == "repaired") continue;
    EXPECT_EQ(object.value("status", ""), "error") << object;
    EXPECT_NE(object.dump().find("changed since it was searched"), std::string::npos) << object;
  }
  ExpectEachOnceAndUndo(pages, counts, {watchJournal, repairJournal});
}

// Anyone who can open a page can hold a lock on it for as long as they like: the cut
// waits a bounded time, then reports the page and goes on.
TEST(TwoCutters, APageAnotherUserHoldsLockedIsReportedNotWaitedForEndlessly) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv") || !fs::exists("/usr/bin/flock")) {
    GTEST_SKIP() << "needs root, setpriv and flock (util-linux) to hold the page as nobody";
  }
  TempDir dir;
  fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string held = dir.Write("site/held.html", InfectedPage());
  const std::string free = dir.Write("site/free.html", InfectedPage());
  fs::permissions(dir.Path() / "site", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // One process holds the page open and locked: ended, it lets go of both.
  const pid_t holder = Spawn("/usr/bin/setpriv",
                             {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/sh", "-c",
                              "exec 3<\"$0\" && flock -s 3 && exec sleep 600", held},
                             ChildStreams{});
  ASSERT_GT(holder, 0);
  // Until the lock is there: a lock of the test's own would be refused.
  const auto end = Clock::now() + kDeadline;
  for (bool taken = false; !taken && Clock::now() < end;) {
    const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const ProgramRun repair = RunCli({"repair", "--json", "--journal", dir.File("run.journal"), dir.File("site")});
  ::kill(holder, SIGKILL);
  (void)WaitExitCode(holder);
  EXPECT_EQ(repair.exitCode, 2) << repair.out << repair.err;
  std::map<std::string, std::string> statuses;
  for (const Json& object : JsonLines(repair)) {
    if (object.value("type", "") == "page") statuses[object["path"].value("text", "")] = object.dump();
  }
  EXPECT_NE(statuses[held].find("being used by another process"), std::string::npos) << statuses[held];
  EXPECT_NE(statuses[free].find("\"repaired\""), std::string::npos) << statuses[free];
  EXPECT_EQ(ReadAll(held), InfectedPage());
  EXPECT_EQ(ReadAll(free), RepairedPage());
}

}  // namespace
}  // namespace kovrin::test
