// kovrin-cli journals show and journals export over a journal of known cuts, and over
// journals altered after the repair.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "cli/journal/journal_site.h"
#include "cli/json_lines.h"
#include "cli/run_program.h"
#include "support/temp_dir.h"

namespace kovrin::test {
namespace {

namespace fs = std::filesystem;

struct RepairedSite {
  JournalSite site;
  TempDir work;
  std::string journal = work.File("run.journal");
  RepairedSite() {
    const ProgramRun repair = RunCli({"repair", "--journal", journal, site.Root()});
    EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  }
  // The page of a cut object and what the cut took from it.
  std::string Removed(const std::string& page) const {
    const JournalSite::Page& known = site.pages.at(page);
    return known.original.substr(known.repaired.size());
  }
  // A private copy of the journal with its bytes changed by change.
  template <typename Change>
  std::string Altered(const std::string& name, Change change) const {
    std::string bytes = ReadAll(journal);
    change(bytes);
    const std::string path = work.Write(name, bytes);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    return path;
  }
};

TEST(JournalShow, EachRecordNamesItsPageOffsetsRuleAndTheEndsOfWhatItTook) {
  const RepairedSite repaired;
  const ProgramRun show = RunCli({"journals", "show", "--json", repaired.journal});
  ASSERT_EQ(show.exitCode, 0) << show.out << show.err;
  const std::vector<Json> lines = JsonLines(show);
  ASSERT_EQ(lines.size(), repaired.site.pages.size() + 1) << show.out;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const Json& cut = lines[i];
    const std::string page = NameOf(cut.at("path"));
    SCOPED_TRACE(page);
    if (page.rfind("bytes:", 0) == 0) continue;  // the Latin-1 name: as any other, but keyed otherwise
    const JournalSite::Page& known = repaired.site.pages.at(page);
    const std::string removed = repaired.Removed(page);
    EXPECT_EQ(cut.at("record"), i + 1);
    EXPECT_EQ(cut.at("length"), static_cast<std::int64_t>(known.original.size()));
    EXPECT_EQ(cut.at("cut_offset"), static_cast<std::int64_t>(known.repaired.size()));
    EXPECT_EQ(cut.at("removed_bytes"), static_cast<std::int64_t>(removed.size()));
    const bool payload = page.find("payload") != std::string::npos || page.find("empty-after") != std::string::npos;
    EXPECT_EQ(cut.at("rule"), payload ? "payload" : "end_tag");
    const std::string head = NameOf(cut.at("removed_head"));
    EXPECT_EQ(head, removed.substr(0, head.size()));
    if (cut.contains("removed_tail")) {
      const std::string tail = NameOf(cut.at("removed_tail"));
      EXPECT_EQ(tail, removed.substr(removed.size() - tail.size()));
    } else {
      EXPECT_EQ(head, removed);
    }
  }
  EXPECT_EQ(lines.back().at("type"), "summary");
  EXPECT_EQ(lines.back().at("shown"), static_cast<int>(repaired.site.pages.size()));
  EXPECT_EQ(lines.back().at("damaged"), false);

  // For a person: a line per cut, then the summary.
  const ProgramRun human = RunCli({"journals", "show", repaired.journal});
  ASSERT_EQ(human.exitCode, 0) << human.out;
  const std::vector<std::string> text = Lines(human.out);
  ASSERT_EQ(text.size(), repaired.site.pages.size() + 1) << human.out;
  EXPECT_EQ(text[0].rfind("cut 1 ", 0), 0u) << text[0];
  EXPECT_NE(text[0].find(" rule cut at "), std::string::npos) << text[0];
  EXPECT_NE(text[0].find("; took \""), std::string::npos) << text[0];
  EXPECT_EQ(text.back().rfind("journals show: ", 0), 0u) << text.back();

  // One record, raw: exactly the bytes its cut took; a record that is not there.
  const std::string second = NameOf(lines[1].at("path"));
  const ProgramRun raw = RunCli({"journals", "show", "--record", "2", "--raw", repaired.journal});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  if (second.rfind("bytes:", 0) != 0) {
    EXPECT_EQ(raw.out, repaired.Removed(second));
  }
  const ProgramRun missing = RunCli({"journals", "show", "--record", "99", repaired.journal});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("holds no record 99"), std::string::npos) << missing.err;
  EXPECT_EQ(RunCli({"journals", "show", "--raw", repaired.journal}).exitCode, 2);  // raw needs one record
}

TEST(JournalShow, ExportWritesEachRemovedPartPrivatelyWithAManifestAndNeverOverAFile) {
  const RepairedSite repaired;
  TempDir evidence;
  const std::string folder = (evidence.Path() / "worm").string();
  const ProgramRun run = RunCli({"journals", "export", "--json", repaired.journal, folder});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  std::ifstream in(fs::path(folder) / "manifest.json", std::ios::binary);
  const Json manifest = Json::parse(in);
  ASSERT_EQ(manifest.at("parts").size(), repaired.site.pages.size());
  for (const Json& part : manifest.at("parts")) {
    const std::string page = NameOf(part.at("path"));
    const std::string file = (fs::path(folder) / part.at("file").get<std::string>()).string();
    SCOPED_TRACE(file);
    if (page.rfind("bytes:", 0) != 0) {
      EXPECT_EQ(ReadAll(file), repaired.Removed(page));
    }
#ifndef _WIN32
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
  }
#ifndef _WIN32
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
  // Again into the same folder: nothing is written over, and it says so.
  const std::string first = ReadAll((fs::path(folder) / "cut-0001.bin").string());
  const ProgramRun again = RunCli({"journals", "export", repaired.journal, folder});
  EXPECT_EQ(again.exitCode, 2) << again.out;
  EXPECT_NE(again.out.find("cannot be exported"), std::string::npos) << again.out;
  EXPECT_EQ(ReadAll((fs::path(folder) / "cut-0001.bin").string()), first);
}

TEST(JournalShow, AJournalAlteredAfterTheRepairIsCheckedAsUndoChecksIt) {
  const RepairedSite repaired;
  // Its header changed (the start time): not sealed with this user's key any more.
  const std::string forged = repaired.Altered("forged.journal", [](std::string& bytes) { bytes[16] ^= 1; });
  // The worm's script changed in the first record that holds it.
  const std::string damaged = repaired.Altered("damaged.journal", [](std::string& bytes) {
    const std::size_t at = bytes.find("Kernel.vbs");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'X';
  });
  TempDir out;
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"show", forged}, {"export", forged, out.File("forged")}}) {
    std::vector<std::string> args{"journals"};
    args.insert(args.end(), words.begin(), words.end());
    const ProgramRun run = RunCli(args);
    EXPECT_EQ(run.exitCode, 2) << words[0];
    EXPECT_EQ(run.out, "") << words[0];
    EXPECT_NE(run.err.find("not sealed with your journal key"), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(out.File("forged")));

  const ProgramRun show = RunCli({"journals", "show", "--json", damaged});
  EXPECT_EQ(show.exitCode, 2) << show.out;
  const std::vector<Json> lines = JsonLines(show);
  ASSERT_GE(lines.size(), 2u) << show.out;
  const Json& problem = lines[lines.size() - 2];
  EXPECT_EQ(problem.at("type"), "journal");
  EXPECT_EQ(problem.at("status"), "damaged");
  // The records before the damage are shown; the damaged one and those after it not.
  EXPECT_EQ(static_cast<std::size_t>(lines.back().at("shown").get<int>()), lines.size() - 2);
  EXPECT_LT(lines.size() - 2, repaired.site.pages.size());
  EXPECT_EQ(lines.back().at("damaged"), true);
}

}  // namespace
}  // namespace kovrin::test
