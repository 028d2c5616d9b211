#pragma once
// kovrin-cli undo: what a repair cut off its pages, put back from its journal, newest
// cut first, only onto a page that is exactly what the cut left (or what an undo
// stopped half-way left), and only from a journal that this user wrote on this
// machine and nobody else could have changed.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/journal/reader.h"
#include "cli/page_report.h"
#include "cli/run_stop.h"
#include "platform/file.h"
#include "platform/folder.h"

namespace kovrin::cli {

enum class UndoStatus {
  Restored,      // the page was the kept part; the removed bytes are back
  Restorable,    // the same, in a dry run: nothing was written
  Intact,        // the page is as it was before the cut: nothing to do
  ChangedSince,  // neither: someone changed it after the repair; left alone
  Error,         // could not be opened, read or written
};

// What undo did with the page of one record.
struct UndoReport {
  std::uint64_t record = 0;
  std::string path;
  UndoStatus status = UndoStatus::Error;
  std::int64_t length = 0;  // before the cut, as recorded
  std::int64_t cut = 0;     // the length the cut left
  std::int64_t found = -1;  // the page's length, when it changed since
  // The length at which an undo that was stopped left the page (the kept part and the
  // first of the removed bytes), finished by this one; -1 when the page was as cut.
  std::int64_t resumedFrom = -1;
  std::optional<Failure> error;
};

enum class JournalProblemKind {
  Error,    // the system refused to open or read it
  Damaged,  // its bytes are not what a whole run writes
  Refused,  // not acted on: another's, open to others, not sealed with this user's key
};

// The journal itself could not be used, or not to its end.
struct JournalProblem {
  JournalProblemKind kind = JournalProblemKind::Error;
  std::uint64_t record = 0;  // where reading stopped (0: the header)
  std::int64_t offset = -1;  // its byte in the journal; -1 when it was not read
  platform::ErrorCode code = platform::kSuccess;
  std::string message;
};

struct UndoSummary {
  std::string journal;
  bool dryRun = false;
  std::int64_t records = 0;   // intact records read
  std::int64_t restored = 0;  // or restorable, in a dry run
  std::int64_t intact = 0;
  std::int64_t changedSince = 0;
  std::int64_t errors = 0;  // pages, and the journal when it cannot be used or read
  bool damaged = false;     // the journal is not what a whole run writes
  bool refused = false;     // the journal was not trusted: nothing was done
  bool unread = false;      // the journal was not read to its end
  // A stop from outside or a closed output ended the undo between two pages: the
  // reason, and the records whose pages it did not reach.
  bool interrupted = false;
  std::string interruptedBy;
  std::int64_t notReached = 0;
  double seconds = 0;

  void Add(const UndoReport& report);
};

class UndoReportWriter {
 public:
  virtual ~UndoReportWriter() = default;
  // Before anything else, for undo --last: the journal chosen, and when its run began.
  virtual void Chosen(const std::string& journal, std::int64_t started) {
    (void)journal;
    (void)started;
  }
  // For undo --last, before Chosen: a newer journal passed over, and why (a run still
  // writes it).
  virtual void PassedOver(const std::string& journal, const std::string& why) {
    (void)journal;
    (void)why;
  }
  // Before any page: why the journal could not be used (whole).
  virtual void Journal(const std::string& journal, const JournalProblem& problem) = 0;
  // One record's page, newest first.
  virtual void Page(const UndoReport& report) = 0;
  virtual void Finish(const UndoSummary& summary) = 0;
};

std::unique_ptr<UndoReportWriter> MakeHumanUndoReport(std::FILE* out, bool quiet);
std::unique_ptr<UndoReportWriter> MakeJsonUndoReport(std::FILE* out, bool quiet);
// report's lines, each flushed as it goes out to out; a line that cannot be written (a
// reader that closed the pipe, a full disk) asks stop to end the undo.
std::unique_ptr<UndoReportWriter> WatchUndoReport(std::unique_ptr<UndoReportWriter> report, std::FILE* out,
                                                  RunStop& stop);

// The folders the records' pages were cut below, each held open once for the run, so
// that every page is opened below its root as the cut opened it.
class RecordedRoots {
 public:
  // Opens the page of record for reading and writing below its root, never through a
  // link below it. A root that is no longer the folder the journal names (another
  // identity) opens nothing: refusal then says so, naming both, and the code is 0.
  platform::ErrorCode OpenPage(const CutRecord& record, platform::File& page, std::string& refusal);
  // Whether the last OpenPage held the record's root, the folder the journal names: a
  // page not found then is gone from an unmoved site.
  bool RootHeld() const { return rootHeld_; }
  // For an unsealed journal, which anyone could have written: from now on a page is
  // opened only below a root that the running user owns or whose identity
  // (RootIdentityBytes) is among named; any other root is refused as OpenPage refuses.
  void LimitToOwnedOr(std::vector<std::string> named) {
    limited_ = true;
    named_ = std::move(named);
  }

 private:
  bool rootHeld_ = false;
  bool limited_ = false;
  std::vector<std::string> named_;
  struct Root {
    platform::Folder folder;
    platform::ErrorCode code = platform::kSuccess;  // why it could not be held
    std::string identity;                           // RootIdentityBytes of the folder held
    bool permitted = false;                         // the user's own, or named (LimitToOwnedOr)
  };
  std::map<std::string, Root> roots_;
};

struct UndoRequest {
  std::string journal;
  bool dryRun = false;
  bool acceptOldVersion = false;  // a version 1 journal, which nothing shows who wrote
  std::string keyFolder;          // where the journal key is kept (the journal folder)
  RunStop* stop = nullptr;        // asked before each page; the page in hand is finished
  // With acceptOldVersion: folders besides the user's own below which a version 1
  // journal's records may put pages back.
  std::vector<std::string> unsealedRoots{};
};

// Puts back the page of one intact record, its removed bytes read from journal. The
// page is opened as the cut opened it, below the recorded root (relative names from
// runFolder, the current folder then), and written only when it holds exactly the
// kept part, or the kept part and the first of the removed bytes; with dryRun, never.
UndoReport UndoRecord(const CutRecord& record, RecordedRoots& roots, platform::File& journal,
                      const std::string& runFolder, bool dryRun);

// Checks that the journal is this user's, reads it, handles each intact record newest
// first from the folder the repair ran in, notes the undo in the journal, and reports
// everything to writer.
UndoSummary RunUndo(const UndoRequest& request, UndoReportWriter& writer);

// 2 when the journal is damaged or refused, anything failed or the undo was
// interrupted; 1 when a page changed
// since the repair was left alone; otherwise 0.
int UndoExitCode(const UndoSummary& summary);

const char* UndoStatusName(UndoStatus status);

// Why a journal whose header was not accepted (foreign, or a refused version) is not
// acted on, and what to do; keyProblem says why the user's key could not be read.
std::string JournalRefusalText(const JournalDamage& damage, std::uint32_t version, const std::string& keyFolder,
                               const std::string& keyProblem);

}  // namespace kovrin::cli
