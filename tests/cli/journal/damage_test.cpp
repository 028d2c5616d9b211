// A damaged journal never leads to a wrong write: undo of a journal cut short at every
// byte, and of one with any single byte flipped, puts back exactly the pages whose
// records lie whole before the damage and reports the damage.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/journal/key.h"
#include "cli/journal/reader.h"
#include "cli/journal/test_journal_folder.h"
#include "cli/journal/undo.h"
#include "cli/journal/writer.h"
#include "cli/run_program.h"
#include "engine/markers.h"
#include "platform/folder.h"
#include "support/infected_pages.h"
#include "support/temp_dir.h"

namespace kovrin::test {
namespace {

class Collected : public cli::UndoReportWriter {
 public:
  void Journal(const std::string&, const cli::JournalProblem& found) override { problem = found; }
  void Page(const cli::UndoReport& report) override { pages.push_back(report); }
  void Finish(const cli::UndoSummary&) override {}
  std::optional<cli::JournalProblem> problem;
  std::vector<cli::UndoReport> pages;
};

// The closing record: its head and its seal.
constexpr std::size_t kClosing = cli::journal::kHeadSize<cli::journal::EndHead> + cli::journal::kMacSize;

struct SitePage {
  std::string name;    // below the site's folder
  std::string walked;  // as the walk of "." names it
  std::string original, repaired;
  std::uint64_t record = 0;  // the number of its cut's record
  std::int64_t end = 0;      // where that record ends in the journal
};

class DamagedJournals : public ::testing::Test {
 protected:
  void SetUp() override {
    // Small pages and short names (the repair runs in the site's folder) keep the
    // journal small.
    const std::string marker = kInfectionMarker;
    const std::string payload = Filler(60) + kPayloadMarker + marker;
    AddPage("a.html", "<html></html>\n" + marker, "<html></html>\n");
    AddPage("b/c.htm", payload, payload.substr(0, 10));
    AddPage("d.htm", kPayloadMarker + marker, "");
    const std::string journal = work_.File("whole.journal");
    const ProgramRun repair = RunCliIn(site_.Path().string(), {"repair", "-j1", "--journal", journal, "."});
    ASSERT_EQ(repair.exitCode, 0) << repair.out << repair.err;
    whole_ = ReadAll(journal);

    cli::journal::Key key{};
    std::string problem;
    ASSERT_EQ(cli::LoadJournalKey(TestJournalFolder(), false, key, problem), platform::kSuccess) << problem;
    platform::File file;
    ASSERT_EQ(file.OpenRead(journal), platform::kSuccess);
    const cli::JournalContents contents = cli::ReadJournal(file, cli::ReadRules{&key, false});
    ASSERT_FALSE(contents.damage) << contents.damage->Describe();
    ASSERT_EQ(contents.records.size(), pages_.size());
    closing_ = static_cast<std::int64_t>(whole_.size() - kClosing);
    for (std::size_t i = 0; i < contents.records.size(); ++i) {
      const cli::CutRecord& record = contents.records[i];
      starts_.push_back(record.offset);
      for (SitePage& page : pages_) {
        if (page.walked != record.path) continue;
        page.record = record.number;
        page.end = i + 1 < contents.records.size() ? contents.records[i + 1].offset : closing_;
      }
    }
    for (const SitePage& page : pages_) ASSERT_NE(page.record, 0u) << page.walked;
  }

  void AddPage(const std::string& name, const std::string& original, const std::string& repaired) {
    site_.Write(name, original);
    pages_.push_back({name, (std::filesystem::path(".") / name).make_preferred().string(), original, repaired});
  }

  // Undoes journal (the pages as the repair left them) and checks that exactly the
  // pages whose records end at or before `intactUpTo` are back, the others untouched.
  void ExpectUndo(const std::string& journal, std::int64_t intactUpTo, std::uint64_t damagedRecord,
                  const std::string& what) {
    SCOPED_TRACE(what);
    const std::string path = work_.Write("damaged.journal", journal);
    for (const SitePage& page : pages_) {
      if (ReadAll(site_.File(page.name)) != page.repaired) site_.Write(page.name, page.repaired);
    }
    Collected out;
    const cli::UndoSummary summary = cli::RunUndo(cli::UndoRequest{path, false, false, TestJournalFolder()}, out);
    // A header that does not check is not this user's journal: refused, not damaged.
    EXPECT_TRUE(summary.damaged || (damagedRecord == 0 && summary.refused));
    EXPECT_EQ(cli::UndoExitCode(summary), 2);
    ASSERT_TRUE(out.problem);
    EXPECT_EQ(out.problem->record, damagedRecord) << out.problem->message;
    std::size_t restored = 0;
    for (const SitePage& page : pages_) {
      const bool back = page.end <= intactUpTo;
      restored += back;
      EXPECT_EQ(ReadAll(site_.File(page.name)), back ? page.original : page.repaired) << page.name;
    }
    EXPECT_EQ(out.pages.size(), restored);
    for (const cli::UndoReport& report : out.pages) EXPECT_EQ(report.status, cli::UndoStatus::Restored);
  }

  // The place of the record that holds byte at: 0 for the header, then 1, 2... with
  // the closing record last.
  std::uint64_t PlaceOf(std::int64_t at) const {
    std::uint64_t place = 0;
    for (const std::int64_t start : starts_) place += at >= start;
    return place + (at >= closing_);
  }

  TempDir site_{Scratch()}, work_{Scratch()};
  std::vector<SitePage> pages_;
  std::string whole_;
  std::vector<std::int64_t> starts_;
  std::int64_t closing_ = 0;
};

TEST_F(DamagedJournals, CutShortAtEveryByte) {
  for (std::size_t size = 0; size < whole_.size(); ++size) {
    const auto at = static_cast<std::int64_t>(size);
    // Cut inside a record, that one is incomplete; cut where one starts, it is missing.
    ExpectUndo(whole_.substr(0, size), at, PlaceOf(at), "cut to " + std::to_string(size) + " bytes");
    if (HasFatalFailure()) return;
  }
}

TEST_F(DamagedJournals, OneByteFlippedAnywhere) {
  for (std::size_t at = 0; at < whole_.size(); ++at) {
    std::string flipped = whole_;
    flipped[at] = static_cast<char>(flipped[at] ^ (at % 2 == 0 ? 0x01 : 0x80));
    const std::uint64_t place = PlaceOf(static_cast<std::int64_t>(at));
    // Everything before the record that holds the flip comes back.
    const std::int64_t intact = place == 0 ? 0 : place > starts_.size() ? closing_ : starts_[place - 1];
    ExpectUndo(flipped, intact, place, "byte " + std::to_string(at) + " flipped");
    if (HasFatalFailure()) return;
  }
}

TEST_F(DamagedJournals, BytesAfterTheClosingRecord) {
  ExpectUndo(whole_ + "x", closing_ + static_cast<std::int64_t>(kClosing), pages_.size() + 2, "a byte more");
}

// Another journal begun in the same second from the same folder: its header is not
// this one's (each has a nonce of its own), so this one's records do not check after it.
TEST_F(DamagedJournals, RecordsSplicedAfterTheHeaderOfAnotherJournalOfTheSameSecond) {
  cli::journal::Key key{};
  std::string problem;
  ASSERT_EQ(cli::LoadJournalKey(TestJournalFolder(), false, key, problem), platform::kSuccess) << problem;
  platform::File file;
  ASSERT_EQ(file.OpenRead(work_.File("whole.journal")), platform::kSuccess);
  const cli::JournalContents contents = cli::ReadJournal(file, cli::ReadRules{&key, false});
  file.Close();
  const std::size_t headerSize = cli::journal::kHeadSize<cli::journal::HeaderHead> + cli::journal::kNonceSize +
                                 contents.folder.size() + cli::journal::kMacSize;
  ASSERT_EQ(static_cast<std::int64_t>(headerSize), starts_.front());
  {
    // A record of its own keeps it when it is finished (Windows lets nobody read it
    // before: its writer shares it with nobody).
    cli::JournalWriter twin;
    ASSERT_EQ(twin.Create(work_.File("twin.journal"), contents.folder, contents.started, key), platform::kSuccess);
    platform::Folder site;
    ASSERT_EQ(site.Open(site_.Path().string()), platform::kSuccess);
    platform::File page;
    ASSERT_EQ(site.OpenReadWrite("a.html", page), platform::kSuccess);
    std::int64_t length = 0;
    ASSERT_EQ(page.Length(length), platform::kSuccess);
    twin.Record(page, ".", "", pages_.front().walked, length, length);
    page.Close();
    ASSERT_EQ(twin.Finish(), platform::kSuccess);
  }
  const std::string other = ReadAll(work_.File("twin.journal")).substr(0, headerSize);
  ASSERT_EQ(other.size(), headerSize);
  EXPECT_NE(other, whole_.substr(0, headerSize));
  ExpectUndo(other + whole_.substr(headerSize), 0, 1, "spliced after the twin's header");
}

}  // namespace
}  // namespace kovrin::test
