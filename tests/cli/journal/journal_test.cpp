// The repair journal and kovrin-cli undo, run as a user runs them.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "cli/journal/journal_site.h"
#include "cli/journal/test_journal_folder.h"
#include "cli/journal/writer.h"
#include "cli/json_lines.h"
#include "cli/report/path_encoding.h"
#include "cli/run_program.h"
#include "platform/error.h"
#include "platform/folder.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace kovrin::test {
namespace {

namespace fs = std::filesystem;

std::string NameAsReported(const std::string& name) {
  return cli::IsValidUtf8(name) ? name : "bytes:" + cli::Base64(name);
}

// The undo report's page objects by name, and its summary.
std::map<std::string, Json> UndoPages(const ProgramRun& run, Json& summary) {
  std::map<std::string, Json> pages;
  for (const Json& object : JsonLines(run)) {
    if (object.at("type") == "summary") summary = object;
    if (object.at("type") == "page") pages[NameOf(object.at("path"))] = object;
  }
  return pages;
}

TEST(Journal, RepairThenUndoGivesEveryPageBackByteForByte) {
  const JournalSite site;
  TempDir work;
  const std::string journal = work.File("run.journal");
  const ProgramRun repair = RunCli({"repair", "--json", "-j4", "--journal", journal, site.Root()});
  ASSERT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  EXPECT_EQ(JsonLines(repair).back().at("journal").at("text"), journal);
  EXPECT_EQ(JsonLines(repair).back().at("repaired"), static_cast<int>(site.pages.size()));
  site.ExpectRepaired();

  // A dry run says what it would do and writes nothing.
  Json summary;
  const ProgramRun dry = RunCli({"undo", "--json", "--dry-run", journal});
  EXPECT_EQ(dry.exitCode, 0) << dry.out;
  for (const auto& [name, page] : UndoPages(dry, summary)) EXPECT_EQ(page.at("status"), "restorable") << name;
  EXPECT_EQ(summary.at("dry_run"), true);
  site.ExpectRepaired();

  const ProgramRun undo = RunCli({"undo", "--json", journal});
  EXPECT_EQ(undo.exitCode, 0) << undo.out;
  const std::map<std::string, Json> pages = UndoPages(undo, summary);
  ASSERT_EQ(pages.size(), site.pages.size()) << undo.out;
  for (const auto& [path, page] : site.pages) {
    SCOPED_TRACE(path);
    const Json& report = pages.at(NameAsReported(path));
    EXPECT_EQ(report.at("status"), "restored");
    EXPECT_EQ(report.at("length"), static_cast<std::int64_t>(page.original.size()));
    EXPECT_EQ(report.at("cut_offset"), static_cast<std::int64_t>(page.repaired.size()));
  }
  EXPECT_EQ(summary.at("records"), static_cast<int>(site.pages.size()));
  EXPECT_EQ(summary.at("restored"), static_cast<int>(site.pages.size()));
  EXPECT_EQ(summary.at("damaged"), false);
  site.ExpectOriginal();

  // Again: every page is as before its cut already, and nothing is written.
  const ProgramRun again = RunCli({"undo", journal});
  EXPECT_EQ(again.exitCode, 0) << again.out;
  const std::vector<std::string> lines = Lines(again.out);
  ASSERT_EQ(lines.size(), site.pages.size() + 1) << again.out;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("intact  ", 0), 0u) << lines[i];
  EXPECT_EQ(lines.back().rfind("undo: " + std::to_string(site.pages.size()) + " records, 0 restored, " +
                                   std::to_string(site.pages.size()) +
                                   " intact, 0 changed since, 0 errors, "
                                   "journal whole, in ",
                               0),
            0u)
      << lines.back();
  site.ExpectOriginal();
}

TEST(Journal, APageChangedSinceTheRepairIsLeftAlone) {
  const JournalSite site;
  TempDir work, outside;
  const std::string journal = work.File("run.journal");
  ASSERT_EQ(RunCli({"repair", "--journal", journal, site.Root()}).exitCode, 0);
  const std::string edited = (site.dir.Path() / "index.html").string();
  const std::string gone = (site.dir.Path() / "news" / "payload.htm").make_preferred().string();
  const std::string emptied = (site.dir.Path() / "news" / "empty-after.htm").make_preferred().string();
  site.dir.Write("index.html", RepairedPage() + "\n<p>edited</p>");
  fs::remove(gone);
  // The cut left nothing; an owner put one line back.
  site.dir.Write("news/empty-after.htm", "<p>x</p>");

  const ProgramRun undo = RunCli({"undo", "--json", journal});
  EXPECT_EQ(undo.exitCode, 2) << undo.out;  // the missing page is an error
  Json summary;
  const std::map<std::string, Json> pages = UndoPages(undo, summary);
  EXPECT_EQ(pages.at(edited).at("status"), "changed_since");
  EXPECT_EQ(pages.at(edited).at("found_length"), static_cast<std::int64_t>(RepairedPage().size() + 14));
  EXPECT_EQ(pages.at(emptied).at("status"), "changed_since");
  EXPECT_EQ(pages.at(gone).at("status"), "error");
  EXPECT_EQ(pages.at(gone).at("error").at("code"), platform::kFileNotFound.Code());
  EXPECT_EQ(ReadAll(edited), RepairedPage() + "\n<p>edited</p>");
  EXPECT_EQ(ReadAll(emptied), "<p>x</p>");
  EXPECT_EQ(summary.at("changed_since"), 2);
  EXPECT_EQ(summary.at("errors"), 1);
  EXPECT_EQ(summary.at("restored"), static_cast<int>(site.pages.size()) - 3);

  // Without the missing page, a page left alone is exit code 1.
  site.dir.Write("news/payload.htm", site.pages.at(gone).original);
  const ProgramRun second = RunCli({"undo", journal});
  EXPECT_EQ(second.exitCode, 1) << second.out;
  // The record's number follows the order of the cuts, which the workers decide.
  const std::string start = "changed_since   " + edited + "  record ";
  const std::size_t at = second.out.find(start);
  ASSERT_NE(at, std::string::npos) << second.out;
  const std::string line = second.out.substr(at, second.out.find('\n', at) - at);
  std::string expected = ": changed since the repair: ";
  expected.append(std::to_string(RepairedPage().size() + 14)).append(" bytes, neither");
  EXPECT_NE(line.find(expected), std::string::npos) << line;
}

#ifndef _WIN32
TEST(Journal, UndoNeverWritesThroughALink) {
  // The cut page swapped for a link to a file elsewhere that holds exactly the kept
  // part: undo must not append to the file outside.
  TempDir dir, work, outside;
  const std::string page = dir.Write("index.html", InfectedPage());
  const std::string journal = work.File("run.journal");
  ASSERT_EQ(RunCli({"repair", "--journal", journal, dir.Path().string()}).exitCode, 0);
  const std::string target = outside.Write("target.html", RepairedPage());
  fs::remove(page);
  ASSERT_EQ(::symlink(target.c_str(), page.c_str()), 0);
  const ProgramRun undo = RunCli({"undo", "--json", journal});
  EXPECT_EQ(undo.exitCode, 2);
  Json summary;
  const std::map<std::string, Json> pages = UndoPages(undo, summary);
  EXPECT_EQ(pages.at(page).at("error").at("code"), platform::kReparsePointEncountered.Code());
  EXPECT_EQ(ReadAll(target), RepairedPage());
}
#endif

TEST(Journal, UndoRefusesAFolderPutInPlaceOfTheOneCutBelow) {
  // After the repair, the site folder is moved away and another takes its name: a copy
  // that holds exactly the kept parts, or a link to that copy. Undo touches neither,
  // says so naming both folders, and undoes once the folder cut below is back.
  struct Case {
    const char* name;
    bool link;
  };
  std::vector<Case> cases = {{"a copy renamed into its place", false}};
#ifndef _WIN32
  cases.push_back({"a link to a copy in its place", true});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, work;
    const fs::path site = dir.Path() / "site";
    const fs::path away = dir.Path() / "away";
    const fs::path copy = dir.Path() / "copy";
    dir.Write("site/index.html", InfectedPage());
    const std::string journal = work.File("run.journal");
    ASSERT_EQ(RunCli({"repair", "--journal", journal, site.string()}).exitCode, 0);
    fs::rename(site, away);
    fs::create_directory(copy);
    fs::copy_file(away / "index.html", copy / "index.html");
    if (c.link) {
      fs::create_directory_symlink(copy, site);
    } else {
      fs::rename(copy, site);
    }
    const ProgramRun refused = RunCli({"undo", journal});
    EXPECT_EQ(refused.exitCode, 2) << refused.out;
    EXPECT_NE(refused.out.find("is no longer the one the repair cut below (then volume "), std::string::npos)
        << refused.out;
    EXPECT_NE(refused.out.find(", now volume "), std::string::npos) << refused.out;
    EXPECT_EQ(ReadAll((site / "index.html").string()), RepairedPage());
    EXPECT_EQ(ReadAll((away / "index.html").string()), RepairedPage());

    fs::remove_all(site);
    fs::rename(away, site);
    const ProgramRun undone = RunCli({"undo", journal});
    EXPECT_EQ(undone.exitCode, 0) << undone.out;
    EXPECT_EQ(ReadAll((site / "index.html").string()), InfectedPage());
  }
}

TEST(Journal, RelativeNamesAreUndoneFromTheFolderTheRepairRanIn) {
  TempDir work, elsewhere;
  const OwnJournalFolder folder;
  work.Write("site/index.html", InfectedPage());
  const ProgramRun repair = RunCliIn(work.Path().string(), {"repair", "--json", "site"});
  ASSERT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  // The default name, in UTC, in the journal folder, never in the folder of the run.
  const fs::path journal = JsonLines(repair).back().at("journal").at("text").get<std::string>();
  EXPECT_EQ(journal.parent_path(), fs::path(folder.Path()));
  const std::string name = journal.filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(kovrin-20\d{6}-\d{6}\.journal)"))) << name;
  EXPECT_TRUE(fs::exists(journal));
  EXPECT_FALSE(fs::exists(work.Path() / name));
  EXPECT_EQ(ReadAll(work.File("site/index.html")), RepairedPage());

  const ProgramRun undo = RunCliIn(elsewhere.Path().string(), {"undo", journal.string()});
  EXPECT_EQ(undo.exitCode, 0) << undo.out;
  EXPECT_EQ(Lines(undo.out).at(0).rfind(
                "restored        site" + std::string(1, fs::path::preferred_separator) + "index.html  record 1: ", 0),
            0u)
      << undo.out;
  EXPECT_EQ(ReadAll(work.File("site/index.html")), InfectedPage());
}

TEST(Journal, AJournalIsNeverWrittenOver) {
  TempDir work;
  work.Write("site/index.html", InfectedPage());
  // Runs in the same second take the next free name.
  std::vector<std::string> names;
  for (int run = 0; run < 3; ++run) {
    // Each run cuts, or it keeps no journal.
    work.Write("site/index.html", InfectedPage());
    const ProgramRun repair = RunCliIn(work.Path().string(), {"repair", "--json", "site"});
    ASSERT_EQ(repair.exitCode, 0) << repair.err;
    names.push_back(JsonLines(repair).back().at("journal").at("text").get<std::string>());
  }
  EXPECT_NE(names[0], names[1]);
  EXPECT_NE(names[1], names[2]);
  EXPECT_NE(names[0], names[2]);

  // A name given that exists: nothing is done, the file is left as it was.
  work.Write("site/index.html", InfectedPage());
  const std::string taken = work.Write("taken.journal", "mine");
  const ProgramRun refused = RunCli({"repair", "--journal", taken, work.File("site")});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("exists already"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadAll(taken), "mine");
  EXPECT_EQ(ReadAll(work.File("site/index.html")), InfectedPage());

  // A folder that cannot hold it: nothing is done either, and the message names the
  // folder and the ways out.
  const ProgramRun nowhere = RunCli({"repair", "--journal", work.File("missing/run.journal"), work.File("site")});
  EXPECT_EQ(nowhere.exitCode, 2);
  for (const std::string& part : {std::string("cannot create the journal"), " in " + work.File("missing"),
                                  std::string("--journal FILE"), std::string("--no-journal")}) {
    EXPECT_NE(nowhere.err.find(part), std::string::npos) << part << "\n" << nowhere.err;
  }
  EXPECT_EQ(ReadAll(work.File("site/index.html")), InfectedPage());
}

TEST(Journal, NoJournalKeepsNone) {
  TempDir work;
  work.Write("site/index.html", InfectedPage());
  const ProgramRun repair = RunCliIn(work.Path().string(), {"repair", "--json", "--no-journal", "site"});
  EXPECT_EQ(repair.exitCode, 0);
  EXPECT_TRUE(JsonLines(repair).back().at("journal").is_null());
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(work.Path())) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 0u);
  const ProgramRun human = RunCliIn(work.Path().string(), {"repair", "--no-journal", "site"});
  ASSERT_FALSE(Lines(human.out).empty());
  const std::string last = Lines(human.out).back();
  EXPECT_EQ(last.substr(last.size() - 12), "; no journal") << human.out;

  const ProgramRun both = RunCli({"repair", "--no-journal", "--journal", work.File("j"), work.File("site")});
  EXPECT_EQ(both.exitCode, 2);
  EXPECT_EQ(Lines(both.err).at(1).rfind("Usage: kovrin-cli repair", 0), 0u) << both.err;
}

TEST(Journal, UndoOfWhatIsNotAJournal) {
  TempDir work;
  const struct {
    std::string name, content;
    const char* status;
  } cases[] = {
      {"page.html", InfectedPage(), "damaged"},
      {"empty.journal", "", "damaged"},
      {"missing.journal", "", "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.name == "missing.journal" ? work.File(c.name) : work.Write(c.name, c.content);
    const ProgramRun undo = RunCli({"undo", "--json", path});
    EXPECT_EQ(undo.exitCode, 2);
    const std::vector<Json> objects = JsonLines(undo);
    ASSERT_EQ(objects.size(), 2u) << undo.out;
    EXPECT_EQ(objects[0].at("type"), "journal");
    EXPECT_EQ(objects[0].at("status"), c.status);
    EXPECT_EQ(objects[1].at("records"), 0);
  }
  const ProgramRun human = RunCli({"undo", work.File("page.html")});
  EXPECT_NE(human.out.find("damaged         " + work.File("page.html") + "  header (byte 0): not a KOVRIN journal"),
            std::string::npos)
      << human.out;
}

TEST(Journal, TheJournalIsNeverCutAsAPage) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps the journal open without sharing: the cut cannot open it";
#else
  // A journal among the pages, matched by the mask, holds the marker once a record is
  // in it.
  TempDir dir;
  const OwnJournalFolder folder;
  cli::JournalWriter journal;
  const std::string path = dir.File("run.html");
  ASSERT_EQ(journal.Start(path, folder.Path(), folder.Key()), platform::kSuccess);
  platform::Folder below;
  ASSERT_EQ(below.Open(dir.Path().string()), platform::kSuccess);
  platform::File page;
  ASSERT_EQ(below.OpenReadWrite("run.html", page), platform::kSuccess);
  std::int64_t length = 0;
  ASSERT_EQ(page.Length(length), platform::kSuccess);
  EXPECT_THROW(journal.Record(page, dir.Path().string(), "", path, length, 0), cli::JournalError);
  page.Close();
  EXPECT_EQ(journal.Finish(), platform::kSuccess);
  EXPECT_EQ(journal.Records(), 0u);
#endif
}

TEST(Journal, DefaultNameIsTheRunsStartInUtc) {
  const struct {
    std::int64_t started;
    int attempt;
    const char* name;
  } cases[] = {
      {0, 1, "kovrin-19700101-000000.journal"},
      {951868799, 1, "kovrin-20000229-235959.journal"},
      {1700000000, 2, "kovrin-20231114-221320-2.journal"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::DefaultJournalName(c.started, c.attempt), c.name);
}

}  // namespace
}  // namespace kovrin::test
