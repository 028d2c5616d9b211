// kovrin-cli run as a user runs it: a child process over real folders.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_site.h"
#include "cli/json_lines.h"
#include "cli/report/path_encoding.h"
#include "cli/run_program.h"
#include "kovrin_version.h"
#include "platform/error.h"
#include "platform/error_text.h"
#include "platform/path.h"
#include "support/file_holds.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>

#include <cerrno>

#include "support/page_cache.h"
#endif

namespace kovrin::test {
namespace {

namespace fs = std::filesystem;

// No control character of what was typed reaches the terminal: the message shows it
// escaped, as report lines show names.
bool HoldsControls(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool lineEnd = c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
    if ((c < 0x20 && !lineEnd) || c == 0x7F) return true;
  }
  return false;
}

TEST(Cli, ArgumentErrorsGiveAMessageTheUsageAndExitCode2) {
  TempDir dir;
  dir.Write("index.html", "<html></html>");
  const std::string site = dir.Path().string();
  struct Case {
    std::vector<std::string> args;
    std::string message;  // a part of the first line
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{"bogus"}, "unknown command: bogus"},
      {{"repair"}, ""},  // scan takes the current folder; a repair must be told where
      {{"scan", "--jobs", "0", site}, "--jobs: '0' is not a number from 1 to 1024"},
      {{"scan", "-j", "many", site}, "--jobs"},
      {{"scan", "-j", " 2", site}, "--jobs: ' 2' is not"},
      {{"scan", "-j", "2 ", site}, "--jobs"},
      {{"scan", "-j", "+2", site}, "--jobs"},
      {{"scan", "-j", "0x10", site}, "--jobs: '0x10' is not"},
      {{"scan", "-j", "1025", site}, "--jobs"},
      {{"scan", "-j", "18446744073709551617", site}, "--jobs"},
      {{"scan", "--mask", "", site}, "--mask: must not be empty"},
      {{"scan", "--mask", "news/*.htm", site}, "--mask: 'news/*.htm' holds a path separator"},
      {{"scan", "--exclude", "news/old", site}, "--exclude: 'news/old' holds a path separator"},
      {{"repair", "--journal", "", site}, "--journal: must not be empty"},
      {{"repair", "--windows-dir", "", "--system", site}, "--windows-dir: must not be empty"},
      {{"system", "--windows-dir", ""}, "--windows-dir: must not be empty"},
      {{"undo", ""}, "JOURNAL: must not be empty"},
      {{"scan", "--nope", site}, "--nope"},
      {{"selftest", "extra"}, "extra"},
      // What was typed, escaped: an escape sequence that would clear the screen, a
      // title change, a line that would forge another message.
      {{"bogus\x1B[2J"}, "unknown command: bogus\\x1B[2J"},
      {{"scan", "--mask", "a/\x1B]0;owned\x07", site}, "'a/\\x1B]0;owned\\x07' holds a path separator"},
      {{"scan", "-j", "2\nkovrin-cli: all clean", site}, "2\\x0Akovrin-cli: all clean"},
      // grep's habits: what the command does without them.
      {{"scan", "-r", site}, "-r is not needed: scan always walks the folders below each PATH"},
      {{"scan", "-l", site}, "-l is not needed: scan names each infected page"},
      {{"repair", "-i", site}, "-i is not needed: repair finds the marker in any letter case"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = RunCli(c.args);
    const std::vector<std::string> lines = Lines(run.err);
    std::string shown = "(none)";
    if (!c.args.empty()) shown = c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0];
    SCOPED_TRACE(cli::DisplayPath(shown));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(HoldsControls(run.err)) << cli::DisplayPath(run.err);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("kovrin-cli: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("Usage: kovrin-cli", 0), 0u) << lines[1];
  }
  // Decimal digits are decimal, leading zeros and all.
  const ProgramRun decimal = RunCli({"scan", "-j", "010", site});
  EXPECT_EQ(decimal.exitCode, 0) << decimal.err;
}

TEST(Cli, VersionAndHelp) {
  const ProgramRun version = RunCli({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(Lines(version.out), std::vector<std::string>{std::string("kovrin-cli ") + KOVRIN_VERSION});

  const ProgramRun help = RunCli({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* word : {"scan", "selftest", "Exit codes:", "--version"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  const ProgramRun scanHelp = RunCli({"scan", "--help"});
  EXPECT_EQ(scanHelp.exitCode, 0);
  for (const char* word : {"--mask", "--jobs", "--json", "--no-progress", "--quiet", "PATH"}) {
    EXPECT_NE(scanHelp.out.find(word), std::string::npos) << word;
  }
}

TEST(Cli, ScanReportsEveryPageThatIsNotCleanAndChangesNothing) {
  const CliSite site;
  const ProgramRun run = RunCli({"scan", "--json", site.Root()});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(run.err, "");

  const std::vector<Json> objects = JsonLines(run);
  ASSERT_FALSE(objects.empty());
  std::map<std::string, Json> reported;
  std::vector<std::string> skipped;  // the period folder, named with its reason
  for (std::size_t i = 0; i + 1 < objects.size(); ++i) {
    if (objects[i].at("type") == "skipped") {
      skipped.push_back(objects[i].at("reason").get<std::string>() + " " + NameOf(objects[i].at("path")));
      continue;
    }
    EXPECT_EQ(objects[i].at("type"), "page");
    reported[NameOf(objects[i].at("path"))] = objects[i];
  }
  EXPECT_EQ(skipped, (std::vector<std::string>{"period " + (fs::path(site.Root()) / ".git").string() +
                                               platform::PathSeparator()}));
  for (const auto& [path, page] : site.pages) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ReadAll(path), page.content);
    const auto found = reported.find(path);
    if (page.expected.status.empty()) {
      EXPECT_EQ(found, reported.end());
      continue;
    }
    ASSERT_NE(found, reported.end());
    const Json& object = found->second;
    EXPECT_EQ(object.at("status"), page.expected.status);
    EXPECT_EQ(object.at("marker_offset"), static_cast<std::int64_t>(page.content.find(kInfectionMarker)));
    if (page.expected.rule.empty()) {
      EXPECT_FALSE(object.contains("rule"));
      continue;
    }
    EXPECT_EQ(object.at("rule"), page.expected.rule);
    EXPECT_EQ(object.at("cut_offset"), page.expected.cut);
    const auto length = static_cast<std::int64_t>(page.content.size());
    EXPECT_EQ(object.at("removed_bytes"), std::max<std::int64_t>(length - page.expected.cut, 0));
  }
  EXPECT_EQ(reported.size(), 5u);

  const Json& summary = objects.back();
  EXPECT_EQ(summary.at("type"), "summary");
  EXPECT_EQ(summary.at("command"), "scan");
  EXPECT_EQ(summary.at("files"), 6);
  EXPECT_EQ(summary.at("infected"), 5);
  EXPECT_EQ(summary.at("repaired"), 0);
  EXPECT_EQ(summary.at("new_variants"), 1);
  EXPECT_EQ(summary.at("marker_remains"), 2);
  EXPECT_EQ(summary.at("errors"), 0);
  EXPECT_GT(summary.at("bytes").get<std::int64_t>(), 0);
  EXPECT_TRUE(summary.at("seconds").is_number());
}

TEST(Cli, HumanReportHasALinePerPageThenTheSummary) {
  const CliSite site;
  const std::string page = (site.dir.Path() / "index.html").string();
  const ProgramRun run = RunCli({"scan", site.Root() + platform::PathSeparator() + "index.html", "--no-progress"});
  EXPECT_EQ(run.exitCode, 1);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  const std::string cut = std::to_string(RepairedPage().size());
  EXPECT_EQ(lines[0], "infected        " + page + "  marker at " +
                          std::to_string(InfectedPage().find(kInfectionMarker)) + ", end tag rule cuts at " + cut +
                          ", removes " + std::to_string(InfectedPage().size() - RepairedPage().size()) + " bytes");
  EXPECT_EQ(lines[1].rfind("scan: 1 page, 1 infected, 0 new variants, 0 marker remains, 0 errors, ", 0), 0u)
      << lines[1];

  const ProgramRun quiet = RunCli({"scan", "-q", site.Root()});
  EXPECT_EQ(Lines(quiet.out).size(), 1u) << quiet.out;
}

// A folder linked into the site, as web servers serve by default: its infected page is
// not searched, and the report names the folder, where it leads and why, so that
// "0 infected" is never read as the whole site; the summary says when and where.
TEST(Cli, EveryFolderNotSearchedIsNamedInTheReport) {
  TempDir dir, data;
  dir.Write("shop/index.html", CleanPage());
  dir.Write("shop/.old/page.html", InfectedPage());
  dir.Write("shop/readme.txt", "x");
  data.Write("uploads/infected.html", InfectedPage());
  FolderLink link(dir.Path() / "shop" / "uploads", data.Path() / "uploads");
  ASSERT_TRUE(link.Made()) << link.Why();
  const std::string shop = (dir.Path() / "shop").string();
  const std::string sep(1, platform::PathSeparator());

  const ProgramRun json = RunCli({"scan", "--json", shop});
  EXPECT_EQ(json.exitCode, 0) << json.out << json.err;
  std::map<std::string, Json> skipped;
  Json summary;
  for (const Json& object : JsonLines(json)) {
    if (object.at("type") == "skipped") skipped[object.at("reason")] = object;
    if (object.at("type") == "summary") summary = object;
  }
  ASSERT_EQ(skipped.size(), 2u) << json.out;
  EXPECT_EQ(NameOf(skipped.at("link").at("path")), shop + sep + "uploads" + sep);
#ifndef _WIN32
  EXPECT_EQ(NameOf(skipped.at("link").at("target")), (data.Path() / "uploads").string());
#endif
  EXPECT_EQ(NameOf(skipped.at("period").at("path")), shop + sep + ".old" + sep);
  EXPECT_EQ(summary.at("infected"), 0);
  EXPECT_EQ(summary.at("skipped_folders").at("link"), 1);
  EXPECT_EQ(summary.at("files_not_matching"), 1);
  EXPECT_EQ(summary.at("started").get<std::string>().size(), 24u);  // 2026-12-18T10:00:00.000Z
  EXPECT_FALSE(summary.at("host").get<std::string>().empty());

  const ProgramRun human = RunCli({"scan", shop});
  const std::vector<std::string> lines = Lines(human.out);
  ASSERT_EQ(lines.size(), 3u) << human.out;
  EXPECT_EQ(lines[0].rfind("skipped ", 0), 0u) << lines[0];
#ifndef _WIN32
  EXPECT_NE(human.out.find("a link to "), std::string::npos) << human.out;
#else
  // Windows names no target of a folder link: the line says what it is all the same.
  EXPECT_NE(human.out.find("a link: not followed"), std::string::npos) << human.out;
#endif
  EXPECT_NE(human.out.find("named with a period: not searched (--hidden walks it)"), std::string::npos) << human.out;
  EXPECT_NE(lines.back().find("folders skipped: 1 named with a period (--hidden), 1 link (--follow-links)"),
            std::string::npos)
      << lines.back();
  // With --hidden the period folder's page is found; -q names no folder.
  EXPECT_EQ(RunCli({"scan", "--hidden", shop}).exitCode, 1);
  EXPECT_EQ(Lines(RunCli({"scan", "-q", shop}).out).size(), 1u);
}

TEST(Cli, ExitCodes) {
  const CliSite infected;
  TempDir clean;
  clean.Write("index.html", CleanPage());
  clean.Write("sub/page.htm", CleanPage());
  const std::string missing = (clean.Path() / "missing").string();
  struct Case {
    std::vector<std::string> paths;
    int exitCode;
  };
  const Case cases[] = {
      {{clean.Path().string()}, 0},          {{infected.Root()}, 1},          {{missing}, 2},
      {{clean.Path().string(), missing}, 2}, {{infected.Root(), missing}, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"scan"};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    const ProgramRun run = RunCli(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.paths.back() << "\n" << run.out;
  }
}

// A PATH that names nothing is no page: its own report, saying what to do, and an error.
TEST(Cli, APathThatDoesNotExistIsAPathError) {
  TempDir dir;
  const std::string missing = dir.File("missing");
  const ProgramRun run = RunCli({"scan", "--json", missing});
  EXPECT_EQ(run.exitCode, 2);
  const std::vector<Json> objects = JsonLines(run);
  ASSERT_EQ(objects.size(), 2u) << run.out;
  EXPECT_EQ(objects[0].at("type"), "path");
  EXPECT_EQ(NameOf(objects[0].at("path")), missing);
  EXPECT_EQ(objects[0].at("status"), "error");
  EXPECT_EQ(objects[0].at("error").at("code"), platform::kFileNotFound.Code());
  EXPECT_NE(objects[0].at("error").at("message").get<std::string>().find("check the PATH"), std::string::npos);
#ifdef _WIN32
  // The code is the system's own: no other number.
  EXPECT_FALSE(objects[0].at("error").contains("errno"));
#else
  // The Windows code for scripts, the system's own number beside it.
  EXPECT_EQ(objects[0].at("error").at("errno"), ENOENT);
#endif
  EXPECT_EQ(objects[1].at("files"), 0);
  EXPECT_EQ(objects[1].at("errors"), 1);
  const ProgramRun human = RunCli({"repair", "--no-journal", missing});
  EXPECT_EQ(human.exitCode, 2);
  const std::vector<std::string> lines = Lines(human.out);
  ASSERT_EQ(lines.size(), 2u) << human.out;
  EXPECT_EQ(lines[0].rfind("error", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(missing + "  PATH not taken up: "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("; check the PATH (relative to the current folder)"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("repair: 0 pages,", 0), 0u) << lines[1];
}

TEST(Cli, ScanWithoutAPathScansTheCurrentFolder) {
  const CliSite site;
  const ProgramRun run = RunCliIn(site.Root(), {"scan", "--json"});
  EXPECT_EQ(run.exitCode, 1);
  const std::vector<Json> objects = JsonLines(run);
  ASSERT_FALSE(objects.empty());
  const std::string here = std::string(".") + platform::PathSeparator();
  std::size_t pages = 0;
  for (const Json& object : objects) {
    if (object.at("type") != "page") continue;
    ++pages;
    EXPECT_EQ(NameOf(object.at("path")).rfind(here, 0), 0u) << NameOf(object.at("path"));
  }
  EXPECT_EQ(pages, 5u);  // the site's pages that are not clean
}

TEST(Cli, APageThatCannotBeReadIsAnError) {
#ifdef _WIN32
  // Another program holding the page without sharing: Wine and Windows refuse the read.
  const CliSite site;
  const std::string page = (site.dir.Path() / "index.html").string();
  const ExclusiveHold hold(page);
  ASSERT_TRUE(hold.Held());
  const platform::ErrorCode expected = platform::kSharingViolation;
#else
  // A pipe named on the command line is taken like a page and refused unopened.
  TempDir dir;
  const std::string page = dir.File("pipe.html");
  ASSERT_EQ(::mkfifo(page.c_str(), 0600), 0);
  const platform::ErrorCode expected = platform::kCantAccessFile;
#endif
  const ProgramRun run = RunCli({"scan", "--json", page});
  EXPECT_EQ(run.exitCode, 2);
  const std::vector<Json> objects = JsonLines(run);
  ASSERT_EQ(objects.size(), 2u) << run.out;
  EXPECT_EQ(NameOf(objects[0].at("path")), page);
  EXPECT_EQ(objects[0].at("status"), "error");
  EXPECT_EQ(objects[0].at("error").at("code"), expected.Code());
}

TEST(Cli, AFolderThatCannotBeSearchedIsAnError) {
  // Deeper than the system's path limit: the walk cannot search the folders below it
  // (pages next to the limit may not open either).
#ifdef _WIN32
  GTEST_SKIP() << "a Windows open below a held folder takes names of up to 32,767 characters, past what Wine's "
                  "host lets a test make (4,096): see Cli.PagesPastMaxPathAreSearched";
#endif
  TempDir dir;
  const int levels = 25;  // past PATH_MAX
  const DeepChain chain(dir.Path(), std::string(200, 'd'), levels, "f.htm");
  const ProgramRun run = RunCli({"scan", "--json", dir.Path().string()});
  EXPECT_EQ(run.exitCode, 2);
  const std::vector<Json> objects = JsonLines(run);
  ASSERT_GE(objects.size(), 2u);
  int folders = 0;
  for (const Json& object : objects) {
    if (object.at("type") != "folder") continue;
    ++folders;
    EXPECT_EQ(object.at("status"), "error");
    EXPECT_NE(object.at("error").at("code"), 0);
  }
  EXPECT_EQ(folders, 1);
  EXPECT_EQ(objects[objects.size() - 2].at("type"), "folder");  // the walk stops there
  EXPECT_GE(objects.back().at("files"), 1);
}

// Windows: each folder and page is opened by its name below the folder held for it,
// so MAX_PATH, which stops the calls that take a whole path, does not stop the walk.
TEST(Cli, PagesPastMaxPathAreSearched) {
#ifndef _WIN32
  GTEST_SKIP() << "MAX_PATH is Windows'; here PATH_MAX stops the walk (Cli.AFolderThatCannotBeSearchedIsAnError)";
#endif
  TempDir dir;
  const int levels = 10;  // past MAX_PATH; Wine's Unix path must stay below PATH_MAX
  const DeepChain chain(dir.Path(), std::string(200, 'd'), levels, "f.htm");
  const ProgramRun run = RunCli({"scan", "--json", dir.Path().string()});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::vector<Json> objects = JsonLines(run);
  ASSERT_EQ(objects.size(), 1u) << run.out;
  EXPECT_EQ(objects.back().at("type"), "summary");
  EXPECT_EQ(objects.back().at("files"), levels + 1);
}

TEST(Cli, ANameThatIsNotUtf8IsReportedByItsBytes) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names are text; only POSIX names can be any bytes";
#else
  TempDir dir;
  const std::string name = "caf\xE9\x01.html";  // Latin-1 and a control character
  const std::string page = dir.Write(name, InfectedPage());
  const ProgramRun json = RunCli({"scan", "--json", dir.Path().string()});
  const std::vector<Json> objects = JsonLines(json);
  ASSERT_EQ(objects.size(), 2u) << json.out;
  EXPECT_FALSE(objects[0].at("path").contains("text"));
  EXPECT_EQ(objects[0].at("path").at("bytes"), cli::Base64(page));

  const ProgramRun human = RunCli({"scan", dir.Path().string()});
  EXPECT_NE(human.out.find(dir.Path().string() + "/caf\\xE9\\x01.html  marker at"), std::string::npos) << human.out;
#endif
}

TEST(Cli, AUtf8NameIsReportedAsText) {
  // On Windows this holds only because the program's manifest makes UTF-8 its code
  // page: "日本" has no place in the Western code pages, where it would read "??".
  TempDir dir;
  const fs::path page = dir.Path() / fs::path(u8"caf\u00E9-\u65E5\u672C.html");
  {
    std::ofstream out(page, std::ios::binary);
    out << InfectedPage();
  }
  const ProgramRun run = RunCli({"scan", "--json", dir.Path().string()});
  const std::vector<Json> objects = JsonLines(run);
  ASSERT_EQ(objects.size(), 2u) << run.out;
  const std::u8string expected = page.u8string();
  EXPECT_EQ(NameOf(objects[0].at("path")), std::string(expected.begin(), expected.end()));
  EXPECT_EQ(objects[0].at("status"), "infected");
}

TEST(Cli, ReportsAreInWalkOrderWhateverTheNumberOfJobs) {
  TempDir dir;
  // Pages of very different sizes, so that the workers finish out of order.
  for (int folder = 0; folder < 8; ++folder) {
    for (int page = 0; page < 40; ++page) {
      // Built by appending: GCC 12 warns falsely on "f" + std::to_string(...).
      std::string name = std::to_string(folder);
      name.insert(0, 1, 'f').append("/p").append(std::to_string(page)).append(".html");
      const std::size_t size = (page * 7919 + folder * 104729) % 5 == 0 ? 300000 : 200;
      dir.Write(name, page % 3 == 0 ? Filler(size) + WormScript() : Filler(size));
    }
  }
  const auto withoutTime = [](const ProgramRun& run) {
    std::vector<std::string> lines = Lines(run.out);
    if (!lines.empty()) lines.pop_back();  // the summary, with its time
    return lines;
  };
  const ProgramRun one = RunCli({"scan", "-j1", "--json", dir.Path().string()});
  const ProgramRun four = RunCli({"scan", "-j4", "--json", dir.Path().string()});
  EXPECT_EQ(one.exitCode, 1);
  EXPECT_EQ(withoutTime(one).size(), 8u * 14u);
  EXPECT_EQ(withoutTime(one), withoutTime(four));
  const ProgramRun human1 = RunCli({"scan", "-j1", dir.Path().string()});
  const ProgramRun human4 = RunCli({"scan", "-j4", dir.Path().string()});
  EXPECT_EQ(withoutTime(human1), withoutTime(human4));
}

// A scan reads each page once: it leaves the system's memory as it found it, so that a
// nightly scan does not push out what the server keeps there. Pages that were in memory
// stay; what the scan alone brought in is let go, of clean and infected pages alike.
TEST(Cli, AScanLeavesThePageCacheAsItFoundIt) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows offers no way to let go of one file's cached pages";
#else
  TempDir dir;
  const struct {
    const char* name;
    bool infected;
    bool inMemoryBefore;
  } cases[] = {
      {"cold.html", false, false},
      {"cold-infected.html", true, false},
      {"hot.html", false, true},
      {"hot-infected.html", true, true},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Write(c.name, Filler(300000) + (c.infected ? WormScript() : ""));
    if (!DropFromCache(path)) GTEST_SKIP() << "this file system keeps files in memory whatever is asked";
    if (c.inMemoryBefore) ReadThrough(path);
  }
  const ProgramRun run = RunCli({"scan", "--json", dir.Path().string()});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const Json summary = JsonLines(run).back();
  EXPECT_EQ(summary.at("files"), 4);
  EXPECT_EQ(summary.at("infected"), 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const long cached = CachedPages(dir.File(c.name));
    if (c.inMemoryBefore) {
      EXPECT_GT(cached, 300000 / 4096);
    } else {
      EXPECT_EQ(cached, 0);
    }
  }
#endif
}

TEST(Cli, SelftestPasses) {
  const ProgramRun run = RunCli({"selftest"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("selftest: all ", 0), 0u) << lines.back();
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("ok  ", 0), 0u) << lines[i];
}

}  // namespace
}  // namespace kovrin::test
