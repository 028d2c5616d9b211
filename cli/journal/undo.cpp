#include "cli/journal/undo.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "cli/journal/file_range.h"
#include "cli/journal/hash.h"
#include "cli/journal/key.h"
#include "cli/journal/root_identity.h"
#include "cli/journal/trust.h"
#include "cli/journal/writer.h"
#include "cli/report/path_encoding.h"
#include "cli/summary.h"
#include "engine/page_search.h"
#include "platform/current_folder.h"
#include "platform/error_text.h"
#include "platform/path.h"
#include "platform/private_files.h"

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

// Where the page was looked for: its root as recorded, and where a relative root
// starts.
std::string WhereLooked(const CutRecord& record, const std::string& runFolder) {
  std::string where = DisplayPath(record.root.empty() ? platform::FolderOf(record.path) : record.root);
  if (where.empty()) where.assign(1, '.');
  if (!platform::IsAbsolute(record.root.empty() ? record.path : record.root)) {
    where += " in " + DisplayPath(runFolder);
  }
  return where;
}

// Why the page could not be opened, with the folder it was looked for in, and what to
// do; a dry run opens it too, to look, so the words say nothing of writing.
std::string OpenFailure(const CutRecord& record, const std::string& runFolder, ErrorCode code, bool rootHeld) {
  const std::string where = WhereLooked(record, runFolder);
  if (const char* refusal = OpenRefusal(code)) return std::string(refusal) + "; not restored";
  switch (code) {
    case platform::kFileNotFound:
    case platform::kPathNotFound:
      if (rootHeld) {
        return "not found below " + where + ", which is the folder the repair cut below (" +
               platform::SystemErrorText(code) +
               "): the page was deleted or renamed since; put it back under this name to undo its cut";
      }
      return "not found below " + where + ", where the repair cut it (" + platform::SystemErrorText(code) +
             "); if the site was moved or renamed, put it back there to undo, since undo puts pages back only "
             "where they were cut";
    default: return "cannot be opened below " + where + ": " + platform::SystemErrorText(code);
  }
}

// Makes the page what the cut left again after a restore that went wrong half-way;
// the words to add to the failure when even that failed.
std::string CutBack(platform::File& page, std::int64_t cut) {
  ErrorCode code = page.Seek(cut);
  if (code == kSuccess) code = page.SetEnd();
  if (code == kSuccess) return "";
  return "; cutting it back to the " + std::to_string(cut) + " bytes the repair left failed too (error " +
         std::to_string(code) + ": " + platform::SystemErrorText(code) +
         "): it holds the kept part and some of the removed bytes, which the next undo finishes";
}

// Reads the page from its position and the journal from its own side by side for
// count bytes, the page's bytes fed to hash; true when they are the same.
bool SameAsRemoved(platform::File& page, platform::File& journal, std::int64_t count, journal::Hash128& hash,
                   ErrorCode& code) {
  std::vector<char> theirs;
  bool same = true;
  code = ReadRange(page, count, [&](const char* data, std::size_t size) {
    theirs.resize(size);
    std::uint32_t got = 0;
    if (const ErrorCode read = journal.Read(theirs.data(), static_cast<std::uint32_t>(size), got); read != kSuccess) {
      return read;
    }
    if (got != size || std::memcmp(data, theirs.data(), size) != 0) {
      same = false;
      return platform::kInvalidParameter;  // stops the reading
    }
    hash.Update(data, size);
    return kSuccess;
  });
  if (!same) code = kSuccess;
  return same && code == kSuccess;
}

// The page's first count bytes, hashed.
ErrorCode HashPage(platform::File& page, std::int64_t count, journal::Hash128& hash) {
  if (const ErrorCode code = page.Seek(0); code != kSuccess) return code;
  return ReadRange(page, count, [&](const char* data, std::size_t size) {
    hash.Update(data, size);
    return kSuccess;
  });
}

// Appends the removed bytes from `from` on (the cut, or where a stopped undo left the
// page) through the handle that was checked; hash holds the page's first `from` bytes.
UndoReport& Restore(UndoReport& report, const CutRecord& record, platform::File& page, platform::File& journal,
                    std::int64_t from, journal::Hash128& hash) {
  // Nothing may have grown or shrunk the page since it was checked (a system without
  // sharing locks).
  std::int64_t now = -1;
  if (const ErrorCode code = page.Length(now); code != kSuccess) {
    return Fail(report, code, "cannot be checked: " + platform::SystemErrorText(code));
  }
  if (now != from) return Changed(report, now);
  if (const ErrorCode code = page.Seek(from); code != kSuccess) {
    return Fail(report, code, "cannot be written: " + platform::SystemErrorText(code));
  }
  if (const ErrorCode code = journal.Seek(record.removedAt + (from - record.cut)); code != kSuccess) {
    return Fail(report, code, "the journal cannot be read: " + platform::SystemErrorText(code));
  }
  ErrorCode writeCode = kSuccess;
  const ErrorCode readCode = ReadRange(journal, record.length - from, [&](const char* data, std::size_t size) {
    hash.Update(data, size);
    writeCode = page.Write(data, static_cast<std::uint32_t>(size));
    return writeCode;
  });
  if (writeCode != kSuccess) {
    return Fail(report, writeCode,
                "cannot be written: " + platform::SystemErrorText(writeCode) + CutBack(page, record.cut));
  }
  if (readCode != kSuccess) {
    return Fail(report, readCode,
                "the journal cannot be read: " + platform::SystemErrorText(readCode) + CutBack(page, record.cut));
  }
  // The record was checked when the journal was read; these bytes must be the same.
  if (hash.Final() != record.before) {
    return Fail(report, kSuccess,
                "the journal changed while it was read; cut back to what the repair left" + CutBack(page, record.cut));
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
  if (const ErrorCode closed = page.Close(); closed != kSuccess) {
    return Fail(report, closed, "written back, but closing it failed: " + platform::SystemErrorText(closed));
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

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Why a journal whose header was not accepted is not acted on, and what to do.
std::string JournalRefusalText(const JournalDamage& damage, std::uint32_t version, const std::string& keyFolder,
                               const std::string& keyProblem) {
  if (damage.kind == DamageKind::Foreign) {
    return "not sealed with your journal key (in " + DisplayPath(keyFolder) +
           "): another user or another machine wrote it, or it was altered; undo acts only on journals you "
           "wrote on this machine. Undo it as the user who wrote it, where it was written, or see docs/journal.md "
           "for a journal moved from another machine";
  }
  if (version == journal::kOldVersion) {
    return "unsealed: written in format version 1 (kovrin-cli 1.0), whose checksums anyone can compute, so "
           "nothing shows who wrote it; if you are sure you wrote it yourself, undo it with --allow-unsealed";
  }
  if (!keyProblem.empty()) return "sealed with a journal key, and yours cannot be read: " + keyProblem;
  return damage.what;
}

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
  if (summary.errors > 0 || summary.damaged || summary.refused || summary.interrupted) return kExitTrouble;
  return summary.changedSince > 0 ? kExitFound : kExitClean;
}

platform::ErrorCode RecordedRoots::OpenPage(const CutRecord& record, platform::File& page, std::string& refusal) {
  refusal.clear();
  rootHeld_ = false;
  std::string start, relative;
  if (!platform::SplitBelow(record.root, record.path, start, relative)) return platform::kBadPathname;
  auto [at, fresh] = roots_.try_emplace(start);
  Root& root = at->second;
  if (fresh) {
    root.code = root.folder.Open(start.empty() ? "." : start);
    platform::FolderIdentity held;
    if (root.code == kSuccess) root.code = root.folder.Identity(held);
    if (root.code == kSuccess) root.identity = journal::RootIdentityBytes(held);
    if (root.code == kSuccess && limited_) {
      root.permitted = std::find(named_.begin(), named_.end(), root.identity) != named_.end();
      platform::FolderIdentity owned;
      bool own = false;
      // Asked by name, so compared with the folder held: the answer must be of that one.
      if (!root.permitted && platform::FolderOwnedByUser(start.empty() ? "." : start, owned, own) == kSuccess) {
        root.permitted = own && journal::RootIdentityBytes(owned) == root.identity;
      }
    }
  }
  if (root.code != kSuccess) return root.code;
  if (limited_ && !root.permitted) {
    refusal = "the folder " + DisplayPath(start.empty() ? "." : start) +
              " is not yours: a journal of format version 1 carries no seal, so --allow-unsealed puts pages back "
              "only below a folder you own, or one you name with --root; not restored";
    return kSuccess;
  }
  // Another folder put in its place since the cut (renamed, replaced by a link or a
  // copy): its pages are not the ones cut, whatever they hold.
  if (!record.rootIdentity.empty() && record.rootIdentity != root.identity) {
    refusal = "the folder " + DisplayPath(start.empty() ? "." : start) +
              " is no longer the one the repair cut below (then " + journal::DescribeRootIdentity(record.rootIdentity) +
              ", now " + journal::DescribeRootIdentity(root.identity) + "); not restored";
    return kSuccess;
  }
  rootHeld_ = !record.rootIdentity.empty();
  return root.folder.OpenReadWrite(relative, page);
}

UndoReport UndoRecord(const CutRecord& record, RecordedRoots& roots, platform::File& journal,
                      const std::string& runFolder, bool dryRun) {
  UndoReport report;
  report.record = record.number;
  report.path = record.path;
  report.length = record.length;
  report.cut = record.cut;

  // Opened as the cut opened it: below the same root, never through a link.
  platform::File page;
  std::string refusal;
  if (const ErrorCode code = roots.OpenPage(record, page, refusal); code != kSuccess) {
    return Fail(report, code, OpenFailure(record, runFolder, code, roots.RootHeld()));
  }
  if (!refusal.empty()) return Fail(report, kSuccess, refusal);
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
  if (length < record.cut || length > record.length) return Changed(report, length);

  // The kept part first; the page as a whole is checked from there when it is as long
  // as before the cut.
  journal::Hash128 hash;
  if (const ErrorCode code = HashPage(page, record.cut, hash); code != kSuccess) {
    return Fail(report, code, "cannot be read: " + platform::SystemErrorText(code));
  }
  const bool keptSame = hash.Final() == record.kept;
  // Checked first: a cut that removed nothing left a page that is both.
  if (length == record.length) {
    journal::Hash128 whole(hash);
    const ErrorCode code = ReadRange(page, length - record.cut, [&](const char* data, std::size_t size) {
      whole.Update(data, size);
      return kSuccess;
    });
    if (code != kSuccess) return Fail(report, code, "cannot be read: " + platform::SystemErrorText(code));
    if (whole.Final() == record.before) {
      report.status = UndoStatus::Intact;
      return report;
    }
    if (length > record.cut || !keptSame) return Changed(report, length);
  }
  if (!keptSame) return Changed(report, length);
  // Longer than the cut left: an undo stopped while it wrote this page leaves the kept
  // part and the first of the removed bytes, which this one finishes.
  if (length > record.cut) {
    ErrorCode code = journal.Seek(record.removedAt);
    bool same = false;
    if (code == kSuccess) same = SameAsRemoved(page, journal, length - record.cut, hash, code);
    if (code != kSuccess) return Fail(report, code, "cannot be read: " + platform::SystemErrorText(code));
    if (!same) return Changed(report, length);
    report.resumedFrom = length;
  }
  if (dryRun) {
    report.status = UndoStatus::Restorable;
    return report;
  }
  return Restore(report, record, page, journal, length, hash);
}

UndoSummary RunUndo(const UndoRequest& request, UndoReportWriter& writer) {
  const auto start = std::chrono::steady_clock::now();
  UndoSummary summary;
  summary.journal = request.journal;
  summary.dryRun = request.dryRun;
  const auto finish = [&] {
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    writer.Finish(summary);
    return summary;
  };
  const auto problem = [&](JournalProblem found) {
    summary.unread = true;
    summary.damaged = found.kind == JournalProblemKind::Damaged;
    summary.refused = found.kind == JournalProblemKind::Refused;
    if (found.kind != JournalProblemKind::Damaged) ++summary.errors;
    writer.Journal(request.journal, found);
  };

  platform::File journal;
  const JournalOpening opening = OpenOwnJournal(request.journal, !request.dryRun, journal);
  if (!opening.opened) {
    // A journal a run still writes is refused: undoing it would take back cuts of a
    // run that goes on cutting.
    problem(JournalProblem{opening.refused || opening.inUse ? JournalProblemKind::Refused : JournalProblemKind::Error,
                           0, -1, opening.code, opening.message});
    return finish();
  }
  // Only now that the journal is known to be this user's own is its content read.
  journal::Key key{};
  std::string keyProblem;
  const bool haveKey = LoadJournalKey(request.keyFolder, false, key, keyProblem) == kSuccess;
  const JournalContents contents = ReadJournal(journal, ReadRules{haveKey ? &key : nullptr, request.acceptOldVersion});
  if (const auto& damage = contents.damage) {
    switch (damage->kind) {
      case DamageKind::Damaged:
      case DamageKind::Unfinished:
        problem(JournalProblem{JournalProblemKind::Damaged, damage->record, damage->offset, damage->code,
                               damage->Describe()});
        break;
      case DamageKind::Failed:
        problem(JournalProblem{JournalProblemKind::Error, damage->record, damage->offset, damage->code,
                               damage->Describe()});
        break;
      case DamageKind::Foreign:
      case DamageKind::Refused:
        problem(JournalProblem{JournalProblemKind::Refused, 0, -1, damage->code,
                               JournalRefusalText(*damage, contents.version, request.keyFolder, keyProblem)});
        return finish();
    }
  }
  summary.records = static_cast<std::int64_t>(contents.records.size());
  if (contents.records.empty()) return finish();

  // Relative names start where the repair ran, whatever the current folder is now.
  const FolderVisit visit(contents.folder);
  RecordedRoots roots;
  if (contents.version == journal::kOldVersion) {
    // Nothing shows who wrote it: its records act only where the user may act anyway.
    std::vector<std::string> named;
    for (const std::string& folder : request.unsealedRoots) {
      platform::Folder held;
      platform::FolderIdentity identity;
      ErrorCode code = held.Open(folder);
      if (code == kSuccess) code = held.Identity(identity);
      if (code == kSuccess) {
        named.push_back(journal::RootIdentityBytes(identity));
        continue;
      }
      ++summary.errors;
      writer.Journal(request.journal,
                     JournalProblem{JournalProblemKind::Error, 0, -1, code,
                                    "the folder " + DisplayPath(folder) +
                                        " named with --root cannot be opened: " + platform::SystemErrorText(code)});
    }
    roots.LimitToOwnedOr(std::move(named));
  }
  for (auto record = contents.records.rbegin(); record != contents.records.rend(); ++record) {
    // Between two pages only: the one in hand is always finished.
    if (request.stop != nullptr && request.stop->Requested()) {
      summary.interrupted = true;
      summary.interruptedBy = request.stop->Reason();
      summary.notReached = contents.records.rend() - record;
      break;
    }
    UndoReport report;
    if (visit.Code() != kSuccess && !platform::IsAbsolute(record->path)) {
      report.record = record->number;
      report.path = record->path;
      report.length = record->length;
      report.cut = record->cut;
      Fail(report, visit.Code(),
           "its name starts in " + DisplayPath(contents.folder) + ", where the repair ran, which cannot be entered (" +
               platform::SystemErrorText(visit.Code()) +
               "); if that folder was moved or renamed, put it back there to undo");
    } else {
      report = UndoRecord(*record, roots, journal, contents.folder, request.dryRun);
    }
    summary.Add(report);
    writer.Page(report);
  }

  // What this undo found, for the listing of journals: only a whole journal of this
  // version, where nothing follows but the notes of earlier undos.
  if (!request.dryRun && opening.writable && !contents.damage && contents.version != journal::kOldVersion) {
    journal::UndoHead note;
    note.at = Now();
    note.restored = static_cast<std::uint64_t>(summary.restored);
    note.intact = static_cast<std::uint64_t>(summary.intact);
    note.changedSince = static_cast<std::uint64_t>(summary.changedSince);
    // Pages not reached are not undone: the note must not read as complete.
    note.errors = static_cast<std::uint64_t>(summary.errors + summary.notReached);
    if (const ErrorCode code = AppendUndoRecord(journal, contents.end, *contents.sealer, note); code != kSuccess) {
      ++summary.errors;
      writer.Journal(request.journal,
                     JournalProblem{JournalProblemKind::Error, 0, -1, code,
                                    "the undo cannot be noted in the journal: " + platform::SystemErrorText(code)});
    }
  }
  return finish();
}

}  // namespace kovrin::cli
