#pragma once
// kovrin-cli undo: what a repair cut off its pages, put back from its journal, newest
// cut first, only onto a page that is exactly what the cut left.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "cli/journal/reader.h"
#include "cli/page_report.h"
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
  std::optional<Failure> error;
};

// The journal itself could not be opened or read to its end.
struct JournalProblem {
  bool damaged = false;      // the journal's bytes; otherwise the system refused
  std::uint64_t record = 0;  // where reading stopped (0: the header)
  std::int64_t offset = -1;  // its byte in the journal; -1 when it was not opened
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
  std::int64_t errors = 0;  // pages, and the journal when it cannot be opened or read
  bool damaged = false;     // the journal is not what a whole run writes
  bool unread = false;      // the journal was not read to its end
  double seconds = 0;

  void Add(const UndoReport& report);
};

class UndoReportWriter {
 public:
  virtual ~UndoReportWriter() = default;
  // Before any page: why the journal could not be read (whole).
  virtual void Journal(const std::string& journal, const JournalProblem& problem) = 0;
  // One record's page, newest first.
  virtual void Page(const UndoReport& report) = 0;
  virtual void Finish(const UndoSummary& summary) = 0;
};

std::unique_ptr<UndoReportWriter> MakeHumanUndoReport(std::FILE* out, bool quiet);
std::unique_ptr<UndoReportWriter> MakeJsonUndoReport(std::FILE* out, bool quiet);

// The folders the records' pages were cut below, each held open once for the run, so
// that every page is opened below its root as the cut opened it.
class RecordedRoots {
 public:
  // Opens the page of record for reading and writing below its root, never through a
  // link below it.
  platform::ErrorCode OpenPage(const CutRecord& record, platform::File& page);

 private:
  struct Root {
    platform::Folder folder;
    platform::ErrorCode code = platform::kSuccess;  // why it could not be held
  };
  std::map<std::string, Root> roots_;
};

// Puts back the page of one intact record, its removed bytes read from journal. The
// page is opened as the cut opened it, below the recorded root, and written only when
// it holds exactly the kept part; with dryRun, never.
UndoReport UndoRecord(const CutRecord& record, RecordedRoots& roots, platform::File& journal, bool dryRun);

// Reads the journal, handles each intact record newest first from the folder the
// repair ran in, and reports everything to writer.
UndoSummary RunUndo(const std::string& journal, bool dryRun, UndoReportWriter& writer);

// 2 when the journal is damaged or anything failed; 1 when a page changed since the
// repair was left alone; otherwise 0.
int UndoExitCode(const UndoSummary& summary);

const char* UndoStatusName(UndoStatus status);

}  // namespace kovrin::cli
