#include "cli/journal/undo.h"

#include <chrono>

#include "cli/journal/file_range.h"
#include "cli/journal/hash.h"
#include "cli/report/path_encoding.h"
#include "cli/summary.h"
#include "engine/page_search.h"
#include "platform/current_folder.h"
#include "platform/error_text.h"
#include "platform/path.h"

namespace kovrin::cli {

namespace {

using platform::ErrorCode;
using platform::kSuccess;

UndoReport& Fail(UndoReport& report, ErrorCode code, std::string message) {
  report.status = UndoStatus::Error;
  report.error = Failure{code, std::move(message), platform::OsErrorNumber(code)};
  return report;
}

UndoReport& Changed(UndoReport& report, std::int64_t found) {
  report.status = UndoStatus::ChangedSince;
  report.found = found;
  return report;
}

// The page's first count bytes, hashed.
ErrorCode HashPage(platform::File& page, std::int64_t count, journal::Hash128& hash) {
  if (const ErrorCode code = page.Seek(0); code != kSuccess) return code;
  return ReadRange(page, count, [&](const char* data, std::size_t size) {
    hash.Update(data, size);
    return kSuccess;
  });
}

// Makes the page what the cut left again after a restore that went wrong half-way.
void CutBack(platform::File& page, std::int64_t cut) {
  if (page.Seek(cut) == kSuccess) (void)page.SetEnd();
}

UndoReport& Restore(UndoReport& report, const CutRecord& record, platform::File& page, platform::File& journal,
                    const journal::Hash128& keptHash) {
  // The handle that was checked is the one written; nothing may have grown or shrunk
  // the page in between (a system without sharing locks).
  std::int64_t now = -1;
  if (const ErrorCode code = page.Length(now); code != kSuccess) {
    return Fail(report, code, "cannot be checked: " + platform::SystemErrorText(code));
  }
  if (now != record.cut) return Changed(report, now);
  if (const ErrorCode code = page.Seek(record.cut); code != kSuccess) {
    return Fail(report, code, "cannot be written: " + platform::SystemErrorText(code));
  }
  if (const ErrorCode code = journal.Seek(record.removedAt); code != kSuccess) {
    return Fail(report, code, "the journal cannot be read: " + platform::SystemErrorText(code));
  }
  journal::Hash128 restored(keptHash);
  ErrorCode writeCode = kSuccess;
  const ErrorCode readCode = ReadRange(journal, record.Removed(), [&](const char* data, std::size_t size) {
    restored.Update(data, size);
    writeCode = page.Write(data, static_cast<std::uint32_t>(size));
    return writeCode;
  });
  if (writeCode != kSuccess) {
    CutBack(page, record.cut);
    return Fail(report, writeCode, "cannot be written: " + platform::SystemErrorText(writeCode));
  }
  if (readCode != kSuccess) {
    CutBack(page, record.cut);
    return Fail(report, readCode, "the journal cannot be read: " + platform::SystemErrorText(readCode));
  }
  // The record was checked when the journal was read; these bytes must be the same.
  if (restored.Final() != record.before) {
    CutBack(page, record.cut);
    return Fail(report, kSuccess, "the journal changed while it was read; left as it was");
  }
  if (const ErrorCode code = page.Flush(); code != kSuccess) {
    return Fail(report, code, "written back, but not flushed to storage: " + platform::SystemErrorText(code));
  }
  // What the page now reads, not what was written, must be the page before the cut.
  std::int64_t length = -1;
  journal::Hash128 check;
  ErrorCode code = page.Length(length);
  if (code == kSuccess) code = HashPage(page, length, check);
  if (code != kSuccess) {
    return Fail(report, code, "written back, but cannot be read again: " + platform::SystemErrorText(code));
  }
  if (length != record.length || check.Final() != record.before) {
    return Fail(report, kSuccess, "written back, but does not read as before the cut");
  }
  report.status = UndoStatus::Restored;
  return report;
}

// The current folder for the length of a run, put back at its end.
class FolderVisit {
 public:
  explicit FolderVisit(const std::string& folder) {
    if (folder.empty()) {
      code_ = platform::kPathNotFound;
      return;
    }
    if (platform::CurrentFolder(previous_) != kSuccess) previous_.clear();
    code_ = platform::EnterFolder(folder);
  }
  ~FolderVisit() {
    if (code_ == kSuccess && !previous_.empty()) (void)platform::EnterFolder(previous_);
  }
  FolderVisit(const FolderVisit&) = delete;
  FolderVisit& operator=(const FolderVisit&) = delete;
  ErrorCode Code() const { return code_; }

 private:
  std::string previous_;
  ErrorCode code_ = kSuccess;
};

}  // namespace

const char* UndoStatusName(UndoStatus status) {
  switch (status) {
    case UndoStatus::Restored: return "restored";
    case UndoStatus::Restorable: return "restorable";
    case UndoStatus::Intact: return "intact";
    case UndoStatus::ChangedSince: return "changed_since";
    case UndoStatus::Error: return "error";
  }
  return "error";
}

void UndoSummary::Add(const UndoReport& report) {
  switch (report.status) {
    case UndoStatus::Restored:
    case UndoStatus::Restorable: ++restored; break;
    case UndoStatus::Intact: ++intact; break;
    case UndoStatus::ChangedSince: ++changedSince; break;
    case UndoStatus::Error: ++errors; break;
  }
}

int UndoExitCode(const UndoSummary& summary) {
  if (summary.errors > 0 || summary.damaged) return kExitTrouble;
  return summary.changedSince > 0 ? kExitFound : kExitClean;
}

platform::ErrorCode RecordedRoots::OpenPage(const CutRecord& record, platform::File& page) {
  std::string start, relative;
  if (!platform::SplitBelow(record.root, record.path, start, relative)) return platform::kBadPathname;
  auto [at, fresh] = roots_.try_emplace(start);
  Root& root = at->second;
  if (fresh) root.code = root.folder.Open(start.empty() ? "." : start);
  if (root.code != kSuccess) return root.code;
  return root.folder.OpenReadWrite(relative, page);
}

UndoReport UndoRecord(const CutRecord& record, RecordedRoots& roots, platform::File& journal, bool dryRun) {
  UndoReport report;
  report.record = record.number;
  report.path = record.path;
  report.length = record.length;
  report.cut = record.cut;

  // Opened as the cut opened it: below the same root, never through a link.
  platform::File page;
  if (const ErrorCode code = roots.OpenPage(record, page); code != kSuccess) {
    const char* refusal = OpenRefusal(code);
    return Fail(report, code,
                refusal != nullptr ? std::string(refusal) + "; not restored"
                                   : "cannot be opened for writing: " + platform::SystemErrorText(code));
  }
  // Writing it would change its other names too, perhaps outside the folder.
  platform::FileIdentity identity;
  if (const ErrorCode code = page.Identity(identity); code != kSuccess) {
    return Fail(report, code, "cannot be checked: " + platform::SystemErrorText(code));
  }
  if (identity.links > 1) return Fail(report, kSuccess, "has other names (hard links); not restored");
  std::int64_t length = -1;
  if (const ErrorCode code = page.Length(length); code != kSuccess) {
    return Fail(report, code, "cannot be read: " + platform::SystemErrorText(code));
  }
  if (length != record.length && length != record.cut) return Changed(report, length);

  journal::Hash128 hash;
  if (const ErrorCode code = HashPage(page, length, hash); code != kSuccess) {
    return Fail(report, code, "cannot be read: " + platform::SystemErrorText(code));
  }
  const journal::Digest digest = hash.Final();
  // Checked first: a cut that removed nothing left a page that is both.
  if (length == record.length && digest == record.before) {
    report.status = UndoStatus::Intact;
    return report;
  }
  if (length != record.cut || digest != record.kept) return Changed(report, length);
  if (dryRun) {
    report.status = UndoStatus::Restorable;
    return report;
  }
  return Restore(report, record, page, journal, hash);
}

UndoSummary RunUndo(const std::string& journalPath, bool dryRun, UndoReportWriter& writer) {
  const auto start = std::chrono::steady_clock::now();
  UndoSummary summary;
  summary.journal = journalPath;
  summary.dryRun = dryRun;
  const auto finish = [&] {
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    writer.Finish(summary);
    return summary;
  };

  platform::File journal;
  if (const ErrorCode code = journal.OpenRead(journalPath); code != kSuccess) {
    summary.unread = true;
    ++summary.errors;
    writer.Journal(journalPath,
                   JournalProblem{false, 0, -1, code, "cannot be opened: " + platform::SystemErrorText(code)});
    return finish();
  }
  const JournalContents contents = ReadJournal(journal);
  if (const auto& damage = contents.damage) {
    summary.unread = true;
    summary.damaged = damage->code == kSuccess;
    if (!summary.damaged) ++summary.errors;
    writer.Journal(journalPath,
                   JournalProblem{summary.damaged, damage->record, damage->offset, damage->code, damage->Describe()});
  }
  summary.records = static_cast<std::int64_t>(contents.records.size());
  if (contents.records.empty()) return finish();

  // Relative names start where the repair ran, whatever the current folder is now.
  const FolderVisit visit(contents.folder);
  RecordedRoots roots;
  for (auto record = contents.records.rbegin(); record != contents.records.rend(); ++record) {
    UndoReport report;
    if (visit.Code() != kSuccess && !platform::IsAbsolute(record->path)) {
      report.record = record->number;
      report.path = record->path;
      report.length = record->length;
      report.cut = record->cut;
      Fail(report, visit.Code(),
           "its name starts in " + DisplayPath(contents.folder) +
               ", where the repair ran, which cannot be entered: " + platform::SystemErrorText(visit.Code()));
    } else {
      report = UndoRecord(*record, roots, journal, dryRun);
    }
    summary.Add(report);
    writer.Page(report);
  }
  return finish();
}

}  // namespace kovrin::cli
