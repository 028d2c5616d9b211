// The journal folder as a user meets it: where journals go, none kept when nothing
// was cut, never inside a folder being repaired, the listing, undo --last, and
// errors that say what went wrong and what to do.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "cli/journal/test_journal_folder.h"
#include "cli/journal/writer.h"
#include "cli/json_lines.h"
#include "cli/run_program.h"
#include "support/infected_pages.h"
#include "support/temp_dir.h"
#include "support/windows_dir_fixture.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kovrin::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string JournalOf(const ProgramRun& repair) {
  const Json summary = JsonLines(repair).back();
  return summary.at("journal").is_null() ? "" : summary.at("journal").at("text").get<std::string>();
}

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(JournalFolder, NoJournalIsKeptWhenNothingWasCut) {
  const OwnJournalFolder folder;
  TempDir work;
  work.Write("site/index.html", CleanPage());
  const ProgramRun json = RunCli({"repair", "--json", work.File("site")});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_TRUE(JsonLines(json).back().at("journal").is_null()) << json.out;
  const ProgramRun human = RunCli({"repair", work.File("site")});
  EXPECT_TRUE(Holds(Lines(human.out).back(), "; no journal kept: nothing was cut")) << human.out;
  // The folder and its key are made (the journal had to be possible), no journal stays.
  EXPECT_EQ(NamesIn(folder.Path()), std::vector<std::string>{"journal.key"});
}

TEST(JournalFolder, JournalsListsTheFolderAndUndoLastTakesTheNewest) {
  const OwnJournalFolder folder;
  TempDir work;
  // Not made yet: an empty listing that says so.
  const ProgramRun none = RunCli({"journals"});
  EXPECT_EQ(none.exitCode, 0) << none.err;
  EXPECT_TRUE(Holds(none.out, "journals: 0 in " + folder.Path() + " (not made yet")) << none.out;

  const std::string first = work.Write("a/index.html", InfectedPage());
  const std::string second = work.Write("b/index.html", InfectedPage());
  const std::string third = work.Write("b/news.htm", InfectedPage());
  const ProgramRun older = RunCli({"repair", "--json", work.File("a")});
  const ProgramRun newer = RunCli({"repair", "--json", work.File("b")});
  ASSERT_EQ(older.exitCode, 0) << older.err;
  ASSERT_EQ(newer.exitCode, 0) << newer.err;
  const std::string olderJournal = JournalOf(older), newerJournal = JournalOf(newer);

  // Beside them, a journal cut short, a file that is no journal, and a journal sealed
  // with another key: each listed for what it is, the listing goes on.
  const std::string whole = ReadAll(olderJournal);
  TempDir scratch;
  // Without its closing record, as a run killed between two cuts leaves it.
  const std::size_t closing = cli::journal::kHeadSize<cli::journal::EndHead> + cli::journal::kMacSize;
  fs::copy_file(scratch.Write("short", whole.substr(0, whole.size() - closing)),
                fs::path(folder.Path()) / "short.journal");
  fs::copy_file(scratch.Write("text", "not a journal\n"), fs::path(folder.Path()) / "text.journal");
  {
    cli::JournalWriter foreign;
    cli::journal::Key other{};
    other.fill(0x5A);
    ASSERT_EQ(foreign.Create((fs::path(folder.Path()) / "foreign.journal").string(), work.Path().string(), 1, other),
              platform::kSuccess);
  }

  const ProgramRun listed = RunCli({"journals", "--json"});
  EXPECT_EQ(listed.exitCode, 0) << listed.out << listed.err;
  std::map<std::string, Json> byName;
  std::vector<std::string> order;
  for (const Json& object : JsonLines(listed)) {
    if (object.at("type") != "journal") continue;
    const std::string name = fs::path(object.at("path").at("text").get<std::string>()).filename().string();
    byName[name] = object;
    order.push_back(name);
  }
  ASSERT_EQ(byName.size(), 5u) << listed.out;
  const std::string olderName = fs::path(olderJournal).filename().string();
  const std::string newerName = fs::path(newerJournal).filename().string();
  const Json& newest = byName.at(newerName);
  EXPECT_EQ(newest.at("status"), "whole");
  EXPECT_EQ(newest.at("version"), 3);
  EXPECT_EQ(newest.at("cuts"), 2);
  EXPECT_EQ(newest.at("roots"), Json::array({Json{{"text", work.File("b")}}}));
  EXPECT_TRUE(newest.at("undone").is_null());
  EXPECT_TRUE(
      std::regex_match(newest.at("started").get<std::string>(), std::regex(R"(20\d\d-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  // Oldest first: the older run before the newer one.
  EXPECT_LT(std::find(order.begin(), order.end(), olderName), std::find(order.begin(), order.end(), newerName));
  EXPECT_EQ(byName.at("short.journal").at("status"), "incomplete");
  EXPECT_EQ(byName.at("text.journal").at("status"), "damaged");
  EXPECT_EQ(byName.at("foreign.journal").at("status"), "refused");
  EXPECT_TRUE(Holds(byName.at("foreign.journal").at("message").get<std::string>(), "journal key"));
  EXPECT_EQ(JsonLines(listed).back().at("journals"), 5);
  EXPECT_EQ(JsonLines(listed).back().at("refused"), 1);

  // Sealed with another key: undo refuses it and touches nothing.
  const ProgramRun foreign = RunCli({"undo", (fs::path(folder.Path()) / "foreign.journal").string()});
  EXPECT_EQ(foreign.exitCode, 2);
  EXPECT_TRUE(Holds(foreign.out, "refused")) << foreign.out;
  EXPECT_TRUE(Holds(foreign.out, "not sealed with your journal key")) << foreign.out;

  // undo --last: the newer run's pages come back, the older run's stay cut.
  const ProgramRun undo = RunCli({"undo", "--last", "--json"});
  EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
  const std::vector<Json> objects = JsonLines(undo);
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(objects.front().at("status"), "chosen");
  EXPECT_EQ(objects.front().at("path").at("text"), newerJournal);
  EXPECT_EQ(objects.back().at("restored"), 2);
  EXPECT_EQ(ReadAll(second), InfectedPage());
  EXPECT_EQ(ReadAll(third), InfectedPage());
  EXPECT_EQ(ReadAll(first), RepairedPage());

  // The listing knows it was undone; the human line says so.
  const ProgramRun after = RunCli({"journals"});
  const std::vector<std::string> lines = Lines(after.out);
  const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return Holds(l, newerName); });
  ASSERT_NE(line, lines.end()) << after.out;
  EXPECT_TRUE(std::regex_search(
      *line, std::regex(R"(2 cuts below .*; undone 20\d\d-\d\d-\d\d \d\d:\d\d:\d\d UTC: 2 restored$)")))
      << *line;
  EXPECT_TRUE(Holds(lines.back(), "journals: 5 in " + folder.Path() + ", 1 undone, 1 incomplete, 1 damaged, 1 refused"))
      << lines.back();

  // Quiet: the summary alone, not even the journal chosen.
  const ProgramRun quiet = RunCli({"undo", "-q", "--last"});
  EXPECT_EQ(quiet.exitCode, 0) << quiet.out << quiet.err;
  ASSERT_EQ(Lines(quiet.out).size(), 1u) << quiet.out;
  EXPECT_TRUE(Holds(quiet.out, "undo: 2 records, 0 restored, 2 intact")) << quiet.out;
}

TEST(JournalFolder, AJournalInsideAPathBeingRepairedIsRefused) {
  TempDir work;
  const std::string page = work.Write("site/index.html", InfectedPage());
  work.Write("site/sub/other.html", CleanPage());
  const std::string sep(1, fs::path::preferred_separator);
  // Any spelling of a folder below the site: the folders are compared, not the names.
  for (const std::string& journal : {work.File("site/run.journal"), work.File("site/sub/run.journal"),
                                     work.File("site") + sep + "sub" + sep + ".." + sep + "run.journal"}) {
    SCOPED_TRACE(journal);
    const ProgramRun refused = RunCli({"repair", "--journal", journal, work.File("site")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(Holds(refused.err, "would lie inside " + work.File("site"))) << refused.err;
    EXPECT_TRUE(Holds(refused.err, "leave out --journal")) << refused.err;
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(ReadAll(page), InfectedPage());
  }
  // Relative to the folder the run starts in.
  const ProgramRun relative = RunCliIn(work.Path().string(), {"repair", "--journal", "site/run.journal", "."});
  EXPECT_EQ(relative.exitCode, 2);
  EXPECT_TRUE(Holds(relative.err, "would lie inside .")) << relative.err;
  // Nor may the journal folder lie inside: the key and every journal would be in the
  // site. Nothing is made there.
  for (const std::string& chosen : {work.File("site/journals"), work.File("site/sub"),
                                    work.File("site") + sep + "sub" + sep + ".." + sep + "new" + sep + "deeper"}) {
    SCOPED_TRACE(chosen);
    const ScopedEnv env("KOVRIN_JOURNAL_DIR", chosen);
    const ProgramRun refused = RunCli({"repair", work.File("site")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(Holds(refused.err, "(KOVRIN_JOURNAL_DIR) would lie inside " + work.File("site"))) << refused.err;
    EXPECT_TRUE(Holds(refused.err, "Set KOVRIN_JOURNAL_DIR to a folder outside every PATH")) << refused.err;
    EXPECT_FALSE(fs::exists(work.File("site/journals")));
    EXPECT_FALSE(fs::exists(work.File("site/new")));
    EXPECT_FALSE(fs::exists(work.File("site/sub/journal.key")));
    EXPECT_EQ(ReadAll(page), InfectedPage());
  }
  // Beside the site is fine.
  const ProgramRun beside = RunCli({"repair", "--journal", work.File("run.journal"), work.File("site")});
  EXPECT_EQ(beside.exitCode, 0) << beside.err;
  EXPECT_EQ(ReadAll(page), RepairedPage());
#ifndef _WIN32
  // Through a link to the site.
  work.Write("site/index.html", InfectedPage());
  fs::create_directory_symlink(work.File("site"), work.File("alias"));
  const ProgramRun linked = RunCli({"repair", "--journal", work.File("alias/run2.journal"), work.File("site")});
  EXPECT_EQ(linked.exitCode, 2);
  EXPECT_TRUE(Holds(linked.err, "would lie inside")) << linked.err;
  EXPECT_EQ(ReadAll(page), InfectedPage());
#endif
}

// Each failure of undo says what went wrong, where, and what to do; exit code 2.
TEST(JournalFolder, UndoErrorsSayWhatWentWrongAndWhatToDo) {
  TempDir work;
  work.Write("site/index.html", InfectedPage());
  const std::string journal = work.File("run.journal");
  ASSERT_EQ(RunCli({"repair", "--journal", journal, work.File("site")}).exitCode, 0);
  fs::rename(work.File("site"), work.File("moved"));
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> parts;
  } cases[] = {
      {{"undo", work.Path().string()}, {"is a folder, not a journal", "kovrin-cli journals", "--last"}},
      {{"undo", work.File("missing.journal")}, {"cannot be found", "kovrin-cli journals"}},
      {{"undo", journal}, {"not found below " + work.File("site"), "put it back there"}},
      {{"undo", "--dry-run", journal}, {"not found below " + work.File("site"), "put it back there"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProgramRun run = RunCli(c.args);
    EXPECT_EQ(run.exitCode, 2);
    for (const std::string& part : c.parts) EXPECT_TRUE(Holds(run.out, part)) << part << "\n" << run.out;
    EXPECT_FALSE(Holds(run.out, "for writing")) << run.out;
  }
  // Put back, it is undone.
  fs::rename(work.File("moved"), work.File("site"));
  EXPECT_EQ(RunCli({"undo", journal}).exitCode, 0);
  EXPECT_EQ(ReadAll(work.File("site/index.html")), InfectedPage());
}

#ifndef _WIN32
TEST(JournalFolder, TheFolderTheKeyAndTheJournalsAreTheUsersAlone) {
  const OwnJournalFolder folder;
  TempDir work;
  work.Write("site/index.html", InfectedPage());
  const ProgramRun repair = RunCli({"repair", "--json", work.File("site")});
  ASSERT_EQ(repair.exitCode, 0) << repair.err;
  const auto mode = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(folder.Path()), 0700u);
  EXPECT_EQ(mode(folder.Path() + "/journal.key"), 0600u);
  EXPECT_EQ(fs::file_size(folder.Path() + "/journal.key"), 32u);
  EXPECT_EQ(mode(JournalOf(repair)), 0600u);
  // A journal named anywhere is 0600 too, whatever the umask.
  work.Write("site/index.html", InfectedPage());
  const mode_t old = ::umask(0);
  const ProgramRun again = RunCli({"repair", "--journal", work.File("again.journal"), work.File("site")});
  ::umask(old);
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(mode(work.File("again.journal")), 0600u);
}
#endif

}  // namespace
}  // namespace kovrin::test
