// kovrin-cli watch left running as a service: it tells the admin's hooks (and never
// waits for them), names who wrote a page, follows a page it cut through its rename so
// that undo finds it, keeps its journal from undo while it runs, looks at a page again
// once its rights change, ends whole on every stop signal, and reads its options from
// the file its unit names. Real processes, real writes, as root and as nobody.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/posix/watcher.h"
#include "cli/run_program.h"
#include "support/infected_pages.h"
#include "support/temp_dir.h"

namespace kovrin::test {
namespace {

namespace fs = std::filesystem;

bool CanRunAsNobody() { return ::geteuid() == 0 && fs::exists("/usr/bin/setpriv"); }

// A folder nobody may enter and write, as a site's folders are to its service.
void OpenToAll(const fs::path& folder) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all);
}

void WriteScript(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

// The KOVRIN_ variables a hook wrote, one file per run: NAME=value lines.
std::map<std::string, std::string> ReadEnvironment(const fs::path& file) {
  std::map<std::string, std::string> values;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

std::vector<Json> OfType(const std::vector<Json>& objects, const std::string& type, const std::string& event = "") {
  std::vector<Json> found;
  for (const Json& object : objects) {
    if (object.value("type", "") == type && (event.empty() || object.value("event", "") == event)) {
      found.push_back(object);
    }
  }
  return found;
}

// Root's watch (fanotify: the process that wrote is named) and nobody's (inotify: the
// page's owner is). Three hooks: one that records its environment, one that waits
// until the test lets it end, one that fails. The pages are repaired and the recorder
// has run for each while the waiting hooks still wait: the watch never waits for them.
class WatchTells : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Backends, WatchTells, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AsNobody" : "AsRoot"; });

TEST_P(WatchTells, RunsEveryHookForEachFindingAndNamesTheWriter) {
  const bool asNobody = GetParam();
  if (asNobody && !CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv to run the watch as nobody";
  TempDir dir;
  fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path site = dir.Path() / "site";
  const fs::path told = dir.Path() / "told";
  OpenToAll(site);
  OpenToAll(told);
  const fs::path record = dir.Path() / "record.sh", wait = dir.Path() / "wait.sh", fail = dir.Path() / "fail.sh";
  WriteScript(record, "env | grep '^KOVRIN_' > \"" + told.string() + "/$$.env\"");
  WriteScript(wait, "while [ ! -e \"" + told.string() + "/release\" ]; do sleep 0.05; done");
  WriteScript(fail, "exit 3");

  std::vector<std::string> args{"--repair",     "--json",      "--no-initial", "--on-finding", record.string(),
                                "--on-finding", wait.string(), "--on-finding", fail.string(),  site.string()};
  if (asNobody) args.insert(args.begin(), "--no-journal");
  Watcher watch(args, asNobody);
  ASSERT_TRUE(watch.Started());
  ASSERT_TRUE(watch.Reported("watching")) << watch.Err();
  std::set<std::string> pages;
  for (const char* name : {"a.html", "b.htm", "c.html"}) {
    WriteInPieces(site / name, InfectedPage(), 1);
    pages.insert((site / name).string());
  }
  ASSERT_TRUE(watch.ReportedAll(pages, "repaired")) << watch.Err();
  // The recorder has run for every page while the waiting hooks (one per page, three of
  // the four that run at once) still wait.
  std::map<std::string, std::map<std::string, std::string>> byPath;
  const auto end = Clock::now() + kDeadline;
  while (byPath.size() < pages.size() && Clock::now() < end) {
    byPath.clear();
    for (const auto& entry : fs::directory_iterator(told)) {
      const auto values = ReadEnvironment(entry.path());
      if (values.count("KOVRIN_WRITER_BY") > 0) byPath[values.at("KOVRIN_PATH")] = values;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(fs::exists(told / "release"));
  std::string seen;
  for (const auto& entry : fs::directory_iterator(told))
    seen += entry.path().string() + ": " + ReadAll(entry.path().string());
  ASSERT_EQ(byPath.size(), pages.size()) << watch.Err() << seen;
  for (const auto& [path, values] : byPath) {
    SCOPED_TRACE(path);
    EXPECT_EQ(pages.count(path), 1u);
    EXPECT_EQ(values.at("KOVRIN_EVENT"), "finding");
    EXPECT_EQ(values.at("KOVRIN_STATUS"), "repaired");
    EXPECT_EQ(values.at("KOVRIN_COMMAND"), "watch");
    EXPECT_EQ(values.at("KOVRIN_REMOVED_BYTES"), std::to_string(InfectedPage().size() - RepairedPage().size()));
    EXPECT_EQ(values.count("KOVRIN_JOURNAL"), asNobody ? 0u : 1u);
    EXPECT_NE(values.at("KOVRIN_JSON").find("\"status\":\"repaired\""), std::string::npos);
    // The test wrote every page, as root: nobody's watch names the owner, root's the
    // process, which has ended since but was named at once.
    EXPECT_EQ(values.at("KOVRIN_WRITER_BY"), asNobody ? "owner" : "process");
    EXPECT_EQ(values.at("KOVRIN_WRITER_UID"), "0");
    EXPECT_EQ(values.at("KOVRIN_WRITER_USER"), "root");
    if (!asNobody) {
      EXPECT_EQ(values.at("KOVRIN_WRITER_PID"), std::to_string(::getpid()));
    }
  }
  for (const Json& page : OfType(watch.Objects(), "page")) {
    ASSERT_TRUE(page.contains("writer")) << page;
    EXPECT_EQ(page["writer"]["by"], asNobody ? "owner" : "process") << page;
    EXPECT_EQ(page["writer"]["uid"], 0) << page;
  }
  std::ofstream(told / "release").put('\n');
  // The failing hook is an error of the session: an admin was not told.
  EXPECT_EQ(watch.Stop(SIGTERM), 2) << watch.Err();
  const Json summary = watch.Objects().back();
  EXPECT_EQ(summary.value("hook_failures", -1), 3) << summary;
  EXPECT_EQ(summary["repaired"], 3) << summary;
  EXPECT_NE(watch.Err().find("fail.sh for " + (site / "a.html").string() + " failed: exit code 3"), std::string::npos)
      << watch.Err();
}

// A hook that runs past its limit is ended, said and counted; one that cannot start too.
TEST(WatchTellsTest, AHookPastItsLimitOrMissingIsAFailure) {
  TempDir dir;
  dir.Write("site/page.html", InfectedPage());
  const fs::path slow = dir.Path() / "slow.sh";
  WriteScript(slow, "sleep 60");
  const ProgramRun run =
      RunCli({"scan", "--on-finding", slow.string(), "--on-finding", (dir.Path() / "missing").string(),
              "--on-finding-timeout", "1", (dir.Path() / "site").string()});
  EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
  EXPECT_NE(run.err.find("slow.sh for " + (dir.Path() / "site" / "page.html").string() +
                         " ran longer than 1 s and was ended"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("missing for " + (dir.Path() / "site" / "page.html").string() + " could not be started"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("2 hooks failed"), std::string::npos) << run.out;
}

// A page saved under a temporary name the mask takes, then renamed: the watch cut it
// under the first name, follows the rename in its report and its journal, and undo
// puts it back under the name it has now.
TEST(WatchFollowsTest, APageCutThenRenamedIsUndoneUnderItsNewName) {
  // Root's watch sees every write on the file system: where others write much beside
  // the test, the system's queue may overflow and a rename be lost to the rescan that
  // follows. Such a run says so (rescan) and is tried again, a few times at most.
  for (int attempt = 1;; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    TempDir dir;
    const fs::path site = dir.Path() / "site";
    fs::create_directories(site);
    Watcher watch({"--repair", "--json", "--no-initial", site.string()});
    ASSERT_TRUE(watch.Started());
    ASSERT_TRUE(watch.Reported("watching")) << watch.Err();
    const auto rescanned = [&] { return !OfType(watch.Objects(), "event", "rescan").empty(); };
    // An editor's save and rsync's.
    const std::vector<std::pair<std::string, std::string>> saves{{".page.html.tmp", "page.html"},
                                                                 {".shop.html.AbC123", "shop.html"}};
    for (const auto& save : saves) {
      // Named copies: a lambda cannot capture a structured binding before C++20's clang 16.
      const std::string temporary = save.first, final = save.second;
      SCOPED_TRACE(final);
      WriteInPieces(site / temporary, InfectedPage(), 1);
      ASSERT_TRUE(watch.ReportedAll({(site / temporary).string()}, "repaired")) << watch.Err();
      fs::rename(site / temporary, site / final);
      ASSERT_TRUE(watch.WaitFor([&](const std::vector<Json>& objects) {
        if (!OfType(objects, "event", "rescan").empty()) return true;
        for (const Json& event : OfType(objects, "event", "renamed")) {
          if (event["path"]["text"] == (site / final).string() && event["from"]["text"] == (site / temporary).string())
            return true;
        }
        return false;
      })) << watch.Err();
    }
    ASSERT_EQ(watch.Stop(SIGTERM), 0) << watch.Err();
    if (rescanned() && attempt < 5) continue;
    const Json summary = watch.Objects().back();
    // Each page counted once: the watch's own close after its cut is not another page.
    EXPECT_EQ(summary["files"], 2) << summary;
    EXPECT_EQ(summary["repaired"], 2) << summary;
    ASSERT_TRUE(summary["journal"].is_object()) << summary;
    const ProgramRun undo = RunCli({"undo", "--json", summary["journal"]["text"].get<std::string>()});
    EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
    for (const auto& [temporary, final] : saves) {
      EXPECT_EQ(ReadAll((site / final).string()), InfectedPage()) << final;
      EXPECT_FALSE(fs::exists(site / temporary));
    }
    return;
  }
}

// While a watch runs, its journal is its own: listed as in use by it, refused by undo
// and its dry run, and passed over by undo --last for the newest journal nobody holds.
TEST(WatchJournalTest, ALiveJournalIsNeverUndone) {
  TempDir dir;
  const fs::path watched = dir.Path() / "watched";
  const fs::path manual = dir.Path() / "manual";
  fs::create_directories(watched);
  dir.Write("manual/page.html", InfectedPage());
  // A manual repair finished before the watch began, so the watch's journal is the newer
  // one, which undo --last would otherwise take. (A watch's journal that began before the
  // newest one is older, and rightly not named as passed over.)
  const ProgramRun repair = RunCli({"repair", "-q", manual.string()});
  ASSERT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  Watcher watch({"--repair", "--json", "--no-initial", watched.string()});
  ASSERT_TRUE(watch.Started());
  ASSERT_TRUE(watch.Reported("watching")) << watch.Err();
  WriteInPieces(watched / "page.html", InfectedPage(), 1);
  ASSERT_TRUE(watch.ReportedAll({(watched / "page.html").string()}, "repaired")) << watch.Err();

  const ProgramRun listing = RunCli({"journals", "--json"});
  EXPECT_EQ(listing.exitCode, 0) << listing.out << listing.err;
  std::string live;
  const std::string holder = "in use by a running watch (process " + std::to_string(watch.Pid()) + ")";
  for (const std::string& line : Lines(listing.out)) {
    const Json object = Json::parse(line, nullptr, false);
    if (object.value("status", "") != "in_use") continue;
    live = object["path"]["text"];
    EXPECT_EQ(object.value("message", ""), holder) << object;
  }
  ASSERT_FALSE(live.empty()) << listing.out;
  for (const bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun ? "undo --dry-run" : "undo");
    std::vector<std::string> args{"undo", live};
    if (dryRun) args.insert(args.begin() + 1, "--dry-run");
    const ProgramRun undo = RunCli(args);
    EXPECT_EQ(undo.exitCode, 2) << undo.out;
    EXPECT_NE(undo.out.find(holder), std::string::npos) << undo.out;
  }
  EXPECT_EQ(ReadAll((watched / "page.html").string()), RepairedPage());
  const ProgramRun last = RunCli({"undo", "--json", "--last"});
  EXPECT_EQ(last.exitCode, 0) << last.out << last.err;
  bool passedOver = false;
  for (const std::string& line : Lines(last.out)) {
    const Json object = Json::parse(line, nullptr, false);
    if (object.value("status", "") == "passed_over") passedOver = object["path"]["text"] == live;
  }
  EXPECT_TRUE(passedOver) << last.out;
  EXPECT_EQ(ReadAll((manual / "page.html").string()), InfectedPage());
  EXPECT_EQ(ReadAll((watched / "page.html").string()), RepairedPage());
  EXPECT_EQ(watch.Stop(SIGTERM), 0) << watch.Err();
}

// As a user, a page the watch may not write is left with an error; once its owner
// gives the right, the change of its mode brings the watch back to it.
TEST(WatchRetryTest, APageRefusedForItsRightsIsRepairedOnceTheyChange) {
  if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv to run the watch as nobody";
  TempDir dir;
  fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path site = dir.Path() / "site";
  OpenToAll(site);
  Watcher watch({"--repair", "--no-journal", "--json", "--no-initial", site.string()}, true);
  ASSERT_TRUE(watch.Started());
  ASSERT_TRUE(watch.Reported("watching")) << watch.Err();
  const fs::path page = site / "locked.html";
  std::ofstream(page, std::ios::binary) << InfectedPage();
  fs::permissions(page,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // Written and closed as root: nobody may read it, not write it.
  { std::ofstream again(page, std::ios::binary | std::ios::app); }
  ASSERT_TRUE(watch.ReportedAll({page.string()}, "error")) << watch.Err();
  fs::permissions(page, fs::perms::others_write, fs::perm_options::add);
  ASSERT_TRUE(watch.ReportedAll({page.string()}, "repaired")) << watch.Err();
  EXPECT_EQ(ReadAll(page.string()), RepairedPage());
  watch.Stop(SIGTERM);
}

// Every stop signal, SIGQUIT (Ctrl+\) too, ends the watch whole: the pages written just
// before it are looked at within the grace, or counted as not looked at; each page is
// cut exactly when it was reported.
TEST(WatchStopTest, EveryStopSignalEndsTheWatchWhole) {
  const std::vector<std::pair<int, std::string>> signals{
      {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};
  for (const auto& [signal, name] : signals) {
    SCOPED_TRACE(name);
    TempDir dir;
    const fs::path site = dir.Path() / "site";
    fs::create_directories(site);
    Watcher watch({"--repair", "--json", site.string()});
    ASSERT_TRUE(watch.Started());
    ASSERT_TRUE(watch.Reported("first_walk_done")) << watch.Err();
    std::vector<fs::path> pages;
    for (int i = 0; i < 30; ++i) {
      pages.push_back(site / ("p" + std::to_string(i) + ".html"));
      WriteInPieces(pages.back(), InfectedPage(), 1);
    }
    ASSERT_EQ(watch.Stop(signal), 0) << watch.Err();
    const std::vector<Json> objects = watch.Objects();
    const Json& summary = objects.back();
    ASSERT_EQ(summary.value("type", ""), "summary") << summary;
    EXPECT_EQ(summary["stopped_by"], name);
    EXPECT_EQ(summary["interrupted"], false);
    std::set<std::string> reported;
    for (const Json& page : OfType(objects, "page")) reported.insert(page["path"]["text"]);
    EXPECT_EQ(static_cast<std::int64_t>(reported.size()) + summary.value("unexamined", -1), 30) << summary;
    for (const fs::path& page : pages) {
      EXPECT_EQ(ReadAll(page.string()), reported.count(page.string()) > 0 ? RepairedPage() : InfectedPage()) << page;
    }
  }
}

// A stop during the first walk is a stop, not an interruption: exit code 0, and what
// the walk had not reached is said.
TEST(WatchStopTest, AStopDuringTheFirstWalkIsAStop) {
  TempDir dir;
  const fs::path site = dir.Path() / "site";
  for (int folder = 0; folder < 50; ++folder) {
    const fs::path below = site / ("f" + std::to_string(folder));
    fs::create_directories(below);
    for (int i = 0; i < 100; ++i) std::ofstream(below / ("p" + std::to_string(i) + ".html")) << CleanPage();
  }
  Watcher watch({"--json", site.string()});
  ASSERT_TRUE(watch.Started());
  ASSERT_TRUE(watch.Reported("watching")) << watch.Err();
  EXPECT_EQ(watch.Stop(SIGTERM), 0) << watch.Err();
  const std::vector<Json> objects = watch.Objects();
  const Json& summary = objects.back();
  ASSERT_EQ(summary.value("type", ""), "summary") << summary;
  EXPECT_EQ(summary["interrupted"], false) << summary;
  EXPECT_EQ(summary["stopped_by"], "SIGTERM") << summary;
  // Whichever came first, the end of the walk or the stop, the summary says which.
  const bool walked = !OfType(objects, "event", "first_walk_done").empty();
  EXPECT_EQ(summary["first_walk"]["complete"], walked) << summary;
}

// The unit's file of options: folders, masks, hidden folders, hooks, read before the
// command line; a line it does not know is refused with its number.
TEST(WatchConfigTest, OptionsAndFoldersComeFromTheFile) {
  TempDir dir;
  const fs::path shop = dir.Path() / "shop", blog = dir.Path() / "blog";
  fs::create_directories(shop);
  fs::create_directories(blog / ".cache");
  const fs::path config = dir.Path() / "shop.conf";
  std::ofstream(config) << "# the shop and its blog\n"
                        << "path = " << shop.string() << "\n"
                        << "  path = " << blog.string() << "  \n\n"
                        << "mask = *.php\n"
                        << "hidden\n"
                        << "repair = yes\n"
                        << "no-journal = no\n";
  Watcher watch({"--json", "--no-initial", "--config", config.string()});
  ASSERT_TRUE(watch.Started());
  ASSERT_TRUE(watch.WaitFor([](const std::vector<Json>& objects) {
    return OfType(objects, "event", "watching").size() == 2;
  })) << watch.Err();
  WriteInPieces(blog / ".cache" / "index.php", InfectedPage(), 1);
  WriteInPieces(shop / "index.html", InfectedPage(), 1);  // not a *.php page
  WriteInPieces(shop / "last.php", InfectedPage(), 1);
  ASSERT_TRUE(watch.ReportedAll({(blog / ".cache" / "index.php").string(), (shop / "last.php").string()}, "repaired"))
      << watch.Err();
  ASSERT_EQ(watch.Stop(SIGTERM), 0) << watch.Err();
  EXPECT_EQ(ReadAll((shop / "index.html").string()), InfectedPage());
  EXPECT_TRUE(watch.Objects().back()["journal"].is_object());

  const std::vector<std::pair<std::string, std::string>> wrong{
      {"path = " + shop.string() + "\nrepair\ncolour = blue\n", "line 3: 'colour' is not an option"},
      {"mask\n", "line 1: mask needs a value"},
      {"hidden = maybe\n", "line 1: hidden is a switch"},
      {"path =\n", "line 1: path needs a folder"}};
  for (const auto& [text, said] : wrong) {
    SCOPED_TRACE(said);
    std::ofstream(config, std::ios::trunc) << text;
    const ProgramRun run = RunCli({"watch", "--config", config.string()});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
  }
}

// The unit as systemd reads it, where systemd is not the system's manager: its
// settings are known, its command runs the program with the instance's file.
TEST(WatchConfigTest, TheUnitVerifies) {
  if (!fs::exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  TempDir dir;
  std::ifstream in(KOVRIN_WATCH_UNIT);
  ASSERT_TRUE(in) << KOVRIN_WATCH_UNIT;
  std::ostringstream unit;
  for (std::string line; std::getline(in, line);) {
    // The program built here stands in for the installed one, whose manual page is not
    // installed either.
    if (line.rfind("Documentation=", 0) == 0) continue;
    const std::size_t at = line.find("/usr/bin/kovrin-cli");
    if (at != std::string::npos) line.replace(at, 19, fs::absolute(CliPath()).string());
    unit << line << "\n";
    if (line.rfind("ExecStart=", 0) == 0) {
      EXPECT_NE(line.find(" watch --repair --instance %i"), std::string::npos) << line;
    }
  }
  dir.Write("kovrin-watch@shop.service", unit.str());
  const ProgramRun verify =
      RunProgram("/usr/bin/systemd-analyze", {"verify", (dir.Path() / "kovrin-watch@shop.service").string()});
  EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
}

// The Windows service's commands point here to the systemd unit, and start nothing.
TEST(WatchServiceCommandTest, IsWindowsOnlyAndSaysWhatServesHere) {
  TempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"service", "install", "--repair", dir.Path().string()},
        std::vector<std::string>{"service", "status"}, std::vector<std::string>{"service", "remove"},
        std::vector<std::string>{"watch", "--service", dir.Path().string()}}) {
    const ProgramRun run = RunCli(args);
    EXPECT_EQ(run.exitCode, 2) << args[1];
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    if (args[0] == "service") {
      EXPECT_NE(run.err.find("kovrin-watch@.service"), std::string::npos) << run.err;
    }
  }
}

}  // namespace
}  // namespace kovrin::test
