// kovrin-cli --follow-links over real folders: the folders linked into a site are
// searched, each once whatever leads to it twice, a loop ends, and a run that writes
// follows only the links that nobody but root or its user could have placed.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/cli_site.h"
#include "cli/json_lines.h"
#include "cli/run_program.h"
#include "platform/path.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kovrin::test {
namespace {

namespace fs = std::filesystem;

const std::string kSep(1, platform::PathSeparator());

// What one JSON run said: the pages by path and status, the skipped folders by path
// and reason, and the summary.
struct Told {
  std::map<std::string, std::string> pages;
  std::map<std::string, Json> skipped;
  Json summary;
};

Told Read(const ProgramRun& run) {
  Told told;
  for (const Json& object : JsonLines(run)) {
    if (object.at("type") == "page") told.pages[NameOf(object.at("path"))] = object.at("status");
    if (object.at("type") == "skipped") told.skipped[NameOf(object.at("path"))] = object;
    if (object.at("type") == "summary") told.summary = object;
  }
  return told;
}

// A site with a folder linked in from outside it (as web servers serve uploads), the
// same folder linked a second time deeper down, and a link back up to the site: the
// outside page is found once, under the first link the walk follows, and the walk ends.
TEST(FollowLinks, LinkedFoldersAreSearchedOnceAndALoopEnds) {
  TempDir dir, data;
  dir.Write("site/index.html", CleanPage());
  dir.Write("site/shop/page.html", CleanPage());
  data.Write("uploads/infected.html", InfectedPage());
  const std::string site = (dir.Path() / "site").string();
  FolderLink uploads(dir.Path() / "site" / "uploads", data.Path() / "uploads");
  FolderLink again(dir.Path() / "site" / "shop" / "files", data.Path() / "uploads");
  FolderLink loop(dir.Path() / "site" / "shop" / "up", dir.Path() / "site");
  ASSERT_TRUE(uploads.Made() && again.Made() && loop.Made()) << uploads.Why();
#ifndef _WIN32
  // A relative one too (the links of Wine's tests are made absolute).
  FolderLink back(dir.Path() / "site" / "shop" / "back", "..");
  ASSERT_TRUE(back.Made()) << back.Why();
  const std::size_t loops = 2;
#else
  const std::size_t loops = 1;
#endif
  const std::string first = site + kSep + "uploads" + kSep;
  const std::string second = site + kSep + "shop" + kSep + "files" + kSep;

  // Without the switch the links are named and not followed.
  const Told plain = Read(RunCli({"scan", "--json", site}));
  EXPECT_EQ(plain.summary.at("infected"), 0);
  EXPECT_EQ(plain.summary.at("skipped_folders").at("link"), 2 + loops);

  for (const char* command : {"scan", "repair"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, "--json", "--follow-links", site};
    if (std::string(command) == "repair") args.insert(args.begin() + 1, "--no-journal");
    const ProgramRun run = RunCli(args);
    EXPECT_EQ(run.exitCode, std::string(command) == "scan" ? 1 : 0) << run.out << run.err;
    const Told told = Read(run);
#ifdef _WIN32
    // Who made a junction or a link is not told there: a run that writes follows none.
    if (std::string(command) == "repair") {
      EXPECT_EQ(told.summary.at("skipped_folders").at("untrusted_link"), 2 + loops) << run.out;
      continue;
    }
#endif
    EXPECT_EQ(told.summary.at("files"), 3) << run.out;
    EXPECT_EQ(told.summary.at("infected"), 1);
    ASSERT_EQ(told.pages.size(), 1u) << run.out;
    // Whichever link the system lists first leads to it; the other names where.
    const bool viaFirst = told.pages.count(first + "infected.html") > 0;
    const std::string found = viaFirst ? first : second;
    const std::string other = viaFirst ? second : first;
    EXPECT_EQ(told.pages.begin()->first, found + "infected.html");
    EXPECT_EQ(told.pages.begin()->second, std::string(command) == "scan" ? "infected" : "repaired");
    ASSERT_EQ(told.skipped.size(), 1 + loops) << run.out;
    EXPECT_EQ(told.skipped.at(other).at("reason"), "searched_already");
    EXPECT_EQ(NameOf(told.skipped.at(other).at("searched_as")), found);
    const std::string up = site + kSep + "shop" + kSep + "up" + kSep;
    EXPECT_EQ(told.skipped.at(up).at("reason"), "searched_already");
    EXPECT_EQ(NameOf(told.skipped.at(up).at("searched_as")), site + kSep);
#ifndef _WIN32
    const std::string back = site + kSep + "shop" + kSep + "back" + kSep;
    EXPECT_EQ(told.skipped.at(back).at("reason"), "searched_already");
    EXPECT_EQ(NameOf(told.skipped.at(back).at("searched_as")), site + kSep);
#endif
    EXPECT_EQ(told.summary.at("skipped_folders").at("searched_already"), 1 + loops);
    EXPECT_EQ(told.summary.at("skipped_folders").at("link"), 0);
  }
#ifndef _WIN32
  const std::string outside = (data.Path() / "uploads" / "infected.html").string();
  EXPECT_EQ(ReadAll(outside), RepairedPage());
  // The journal of a cut made through a link: undo finds the page again by the link's
  // path and puts it back.
  TempDir journals;
  const std::string journal = journals.File("cuts.journal");
  data.Write("uploads/infected.html", InfectedPage());
  const ProgramRun journaled = RunCli({"repair", "--follow-links", "--journal", journal, site});
  EXPECT_EQ(journaled.exitCode, 0) << journaled.out << journaled.err;
  EXPECT_EQ(ReadAll(outside), RepairedPage());
  const ProgramRun undo = RunCli({"undo", journal});
  EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
  EXPECT_EQ(ReadAll(outside), InfectedPage());
#endif

  // The human report: the hint of the summary is the switch, which takes them in.
  const std::vector<std::string> lines = Lines(RunCli({"scan", site}).out);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find(std::to_string(2 + loops) + " links (--follow-links)"), std::string::npos)
      << lines.back();
  const ProgramRun human = RunCli({"scan", "--follow-links", site});
  EXPECT_NE(human.out.find("searched already as " + site + kSep + ": not searched again"), std::string::npos)
      << human.out;
}

#ifndef _WIN32

// A link that an unprivileged user placed in the folder it may write (an upload folder
// of the site), leading to another site of root's: a scan follows it and finds that
// site's page; a repair or a watch run by root names it and cuts nothing there.
TEST(FollowLinksAsRoot, ALinkAnotherUserPlacedIsFollowedToReadButNotToWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, with another user to place the link";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv (util-linux)";
  TempDir dir;
  fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  dir.Write("site/index.html", CleanPage());
  dir.Write("victim/index.html", InfectedPage());
  const std::string site = dir.File("site");
  const std::string uploads = dir.File("site/uploads");
  fs::create_directory(uploads);
  ASSERT_EQ(::chown(uploads.c_str(), 65534, 65534), 0);
  const ProgramRun placed = RunProgram("/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "ln",
                                                            "-s", dir.File("victim"), uploads + "/other"});
  ASSERT_EQ(placed.exitCode, 0) << placed.err;
  // Root's own link, in root's folder, to a folder of root's behind one that anybody
  // may write: the folder on the way could be changed by another user.
  dir.Write("open/inner/index.html", InfectedPage());
  fs::permissions(dir.File("open"), fs::perms::all);
  FolderLink through(dir.Path() / "site" / "through", dir.Path() / "open" / "inner");
  ASSERT_TRUE(through.Made()) << through.Why();
  const std::string other = uploads + "/other/";
  const std::string throughPath = site + "/through/";

  const ProgramRun scan = RunCli({"scan", "--json", "--follow-links", site});
  EXPECT_EQ(scan.exitCode, 1) << scan.out << scan.err;
  const Told scanned = Read(scan);
  EXPECT_EQ(scanned.pages.count(other + "index.html"), 1u) << scan.out;
  EXPECT_EQ(scanned.pages.count(throughPath + "index.html"), 1u) << scan.out;
  EXPECT_TRUE(scanned.skipped.empty()) << scan.out;

  const ProgramRun repair = RunCli({"repair", "--no-journal", "--json", "--follow-links", site});
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  const Told repaired = Read(repair);
  EXPECT_TRUE(repaired.pages.empty()) << repair.out;
  for (const std::string& path : {other, throughPath}) {
    ASSERT_EQ(repaired.skipped.count(path), 1u) << path << "\n" << repair.out;
    EXPECT_EQ(repaired.skipped.at(path).at("reason"), "untrusted_link");
  }
  EXPECT_EQ(NameOf(repaired.skipped.at(other).at("target")), dir.File("victim"));
  EXPECT_EQ(repaired.summary.at("skipped_folders").at("untrusted_link"), 2);
  EXPECT_EQ(ReadAll(dir.File("victim/index.html")), InfectedPage());
  EXPECT_EQ(ReadAll(dir.File("open/inner/index.html")), InfectedPage());
  const ProgramRun human = RunCli({"repair", "--no-journal", "--follow-links", site});
  EXPECT_NE(human.out.find("skipped         " + other + "  a link to " + dir.File("victim") +
                           ": not followed: another user could have placed it"),
            std::string::npos)
      << human.out;

  // Root's link in root's folders, to root's folder: followed for the repair too.
  FolderLink own(dir.Path() / "site" / "own", dir.Path() / "victim");
  ASSERT_TRUE(own.Made()) << own.Why();
  const Told owned = Read(RunCli({"repair", "--no-journal", "--json", "--follow-links", site}));
  EXPECT_EQ(owned.pages.count(site + "/own/index.html"), 1u);
  EXPECT_EQ(ReadAll(dir.File("victim/index.html")), RepairedPage());
}

#endif

}  // namespace
}  // namespace kovrin::test
