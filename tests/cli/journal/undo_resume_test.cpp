// An undo stopped while it puts back a large page leaves the kept part and the first
// of the removed bytes; the next undo recognises that page from the journal and
// finishes it, and leaves alone a page that only looks like it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "cli/journal/key.h"
#include "cli/journal/reader.h"
#include "cli/journal/started_cli.h"
#include "cli/journal/test_journal_folder.h"
#include "cli/journal/undo.h"
#include "cli/json_lines.h"
#include "cli/run_program.h"
#include "platform/fault.h"
#include "support/infected_pages.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#endif

namespace kovrin::test {
namespace {

namespace fs = std::filesystem;

// A page whose cut removes about 24 MiB: the end tag early, the worm's script and a
// long tail after it.
struct BigPage {
  TempDir dir, work;
  std::string original, kept;
  std::string path, journal = work.File("run.journal");

  BigPage() {
    const std::string head = Filler(3000) + "</html>\r\n";
    original = head + WormScript() + Filler(24 * 1024 * 1024);
    kept = head.substr(0, head.size() - 1);
    path = dir.Write("site/big.html", original);
  }
  std::int64_t Removed() const { return static_cast<std::int64_t>(original.size() - kept.size()); }
};

TEST(UndoResume, ARestoreStoppedHalfWayIsFinishedByTheNextUndo) {
  BigPage page;
  ASSERT_EQ(RunCli({"repair", "--journal", page.journal, page.dir.File("site")}).exitCode, 0);
  ASSERT_EQ(ReadAll(page.path), page.kept);

  // As a stopped undo leaves it: the kept part and a prefix of the removed bytes.
  const std::size_t half = page.kept.size() + 5 * 1024 * 1024 + 17;
  page.dir.Write("site/big.html", page.original.substr(0, half));
  const ProgramRun dry = RunCli({"undo", "--json", "--dry-run", page.journal});
  EXPECT_EQ(dry.exitCode, 0) << dry.out;
  EXPECT_EQ(JsonLines(dry).front().at("status"), "restorable");
  EXPECT_EQ(JsonLines(dry).front().at("resumed_from"), half);
  EXPECT_EQ(fs::file_size(page.path), half);

  const ProgramRun undo = RunCli({"undo", page.journal});
  EXPECT_EQ(undo.exitCode, 0) << undo.out;
  EXPECT_NE(undo.out.find("finishing an undo that was stopped at byte " + std::to_string(half)), std::string::npos)
      << undo.out;
  EXPECT_TRUE(ReadAll(page.path) == page.original);

  // The same length, but not the removed bytes after the kept part: someone else's
  // page now, left alone.
  std::string other = page.original.substr(0, half);
  other[page.kept.size() + 1000] ^= 0x20;
  page.dir.Write("site/big.html", other);
  const ProgramRun changed = RunCli({"undo", "--json", page.journal});
  EXPECT_EQ(changed.exitCode, 1) << changed.out;
  EXPECT_EQ(JsonLines(changed).front().at("status"), "changed_since");
  EXPECT_TRUE(ReadAll(page.path) == other);
}

// A write that fails half-way, and then the cut back to what the repair left fails too:
// the report says so, and the next undo finishes the page.
TEST(UndoResume, AFailedCutBackIsReportedAndTheNextUndoFinishes) {
  BigPage page;
  ASSERT_EQ(RunCli({"repair", "--journal", page.journal, page.dir.File("site")}).exitCode, 0);
  cli::journal::Key key{};
  std::string problem;
  ASSERT_EQ(cli::LoadJournalKey(TestJournalFolder(), false, key, problem), platform::kSuccess) << problem;
  platform::File journal;
  ASSERT_EQ(journal.OpenRead(page.journal), platform::kSuccess);
  const cli::JournalContents contents = cli::ReadJournal(journal, cli::ReadRules{&key, false});
  ASSERT_EQ(contents.records.size(), 1u);
  for (const bool cutBackFails : {false, true}) {
    SCOPED_TRACE(cutBackFails ? "the cut-back fails" : "the cut-back works");
    page.dir.Write("site/big.html", page.kept);
    cli::UndoReport report;
    {
      const platform::fault::Scope seam;
      platform::fault::FailNth(platform::Op::Write, platform::kDiskFull, 3);
      if (cutBackFails) platform::fault::FailNth(platform::Op::SetEnd, platform::kIoDevice);
      cli::RecordedRoots roots;
      report = cli::UndoRecord(contents.records[0], roots, journal, contents.folder, false);
    }
    EXPECT_EQ(report.status, cli::UndoStatus::Error);
    ASSERT_TRUE(report.error);
    EXPECT_EQ(report.error->code, platform::kDiskFull);
    const std::string& message = report.error->message;
    EXPECT_NE(message.find("cannot be written"), std::string::npos) << message;
    EXPECT_EQ(message.find("cutting it back") != std::string::npos, cutBackFails) << message;
    const auto size = fs::file_size(page.path);
    if (cutBackFails) {
      EXPECT_NE(message.find("which the next undo finishes"), std::string::npos) << message;
      EXPECT_GT(size, page.kept.size());
    } else {
      EXPECT_EQ(size, page.kept.size());
    }
    const ProgramRun again = RunCli({"undo", page.journal});
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_TRUE(ReadAll(page.path) == page.original);
  }
}

TEST(UndoResume, AnUndoKilledAtAnyMomentOfARestoreIsFinishedByTheNext) {
#ifdef _WIN32
  GTEST_SKIP() << "a kill at an arbitrary instant is tested with SIGKILL on Linux";
#else
  BigPage page;
  ASSERT_EQ(RunCli({"repair", "--journal", page.journal, page.dir.File("site")}).exitCode, 0);
  std::mt19937 random(20240531);
  int halfWay = 0, runs = 0;
  // Until enough kills landed in the middle of the writing, within bounds: a loaded
  // machine moves the moments, the verdict is judged by what the pages hold.
  for (; runs < 40 && (runs < 12 || halfWay < 4); ++runs) {
    page.dir.Write("site/big.html", page.kept);
    const double fraction = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    const auto target = static_cast<std::uintmax_t>(page.kept.size() + fraction * page.Removed());
    SCOPED_TRACE("run " + std::to_string(runs) + ", killed at about " + std::to_string(target) + " bytes");
    const pid_t pid = StartCli({"undo", "-q", page.journal});
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      if (fs::file_size(page.path, ec) >= target && !ec) break;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    const auto size = fs::file_size(page.path);
    ASSERT_GE(size, page.kept.size());
    ASSERT_LE(size, page.original.size());
    halfWay += size > page.kept.size() && size < page.original.size();

    const ProgramRun again = RunCli({"undo", "--json", page.journal});
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    ASSERT_TRUE(ReadAll(page.path) == page.original) << "not whole after the second undo: " << again.out;
  }
  // Most runs must have been stopped in the middle, or the test proves little.
  EXPECT_GE(halfWay, 4) << "of " << runs << " runs";
#endif
}

}  // namespace
}  // namespace kovrin::test
