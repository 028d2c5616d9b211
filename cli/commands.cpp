#include "cli/commands.h"

#include <chrono>
#include <optional>

#include "cli/journal/journal_folder.h"
#include "cli/journal/journal_list.h"
#include "cli/journal/run_journal.h"
#include "cli/journal/undo.h"
#include "cli/page_verdict.h"
#include "cli/page_walk.h"
#include "cli/parallel_scan.h"
#include "cli/report/path_encoding.h"
#include "cli/selftest.h"
#include "cli/system_command.h"
#include "cli/terminal.h"
#include "platform/error_text.h"

namespace kovrin::cli {

namespace {

// The pages' counts added to the system clean-up's.
Summary Merge(const Summary& system, Summary pages) {
  pages.system = system.system;
  pages.traces = system.traces;
  pages.filesDeleted = system.filesDeleted;
  pages.processesTerminated = system.processesTerminated;
  pages.errors += system.errors;
  return pages;
}

// scan and repair: the pages' reports, then the summary.
int RunOverPages(const Options& options, std::FILE* out, std::FILE* err) {
  const bool repair = options.command == Command::Repair;
  // Made before anything is touched: a repair that cannot keep its journal does nothing.
  std::optional<JournalWriter> journal;
  if (repair && !options.noJournal) {
    journal.emplace();
    std::string problem;
    if (StartRunJournal(options.journal, options.paths, *journal, problem) != platform::kSuccess) {
      std::fprintf(err, "kovrin-cli: %s\n", problem.c_str());
      return kExitTrouble;
    }
  }
  const ReportStyle style{options.command, options.quiet, false};
  const auto writer = options.json ? MakeJsonReport(out, style) : MakeHumanReport(out, style);
  ProgressLine progress(err, !options.json && !options.noProgress && IsTerminal(err));
  Summary summary;
  // As the window's repair button: the system first.
  if (options.system) RunSystemCleanup({options.windowsDir, false}, *writer, summary);
  const Summary pages = RunPages(options, *writer, progress, journal ? &*journal : nullptr);
  summary = Merge(summary, pages);
  if (journal) {
    const bool anyCut = journal->Records() > 0;
    if (const platform::ErrorCode code = journal->Finish(); code != platform::kSuccess) {
      ++summary.errors;
      std::fprintf(err, "kovrin-cli: the journal %s cannot be %s: error %u: %s\n", DisplayPath(journal->Path()).c_str(),
                   anyCut ? "closed" : "removed (nothing was cut)", code, platform::SystemErrorText(code).c_str());
    }
    summary.journalDropped = !journal->Kept();
  }
  if (repair) summary.journal = journal && journal->Kept() ? journal->Path() : "";
  writer->Finish(summary);
  std::fflush(out);
  return ExitCode(summary, repair ? ExitRule::Repair : ExitRule::Scan);
}

int RunSystem(const Options& options, std::FILE* out) {
  const ReportStyle style{options.command, options.quiet, options.dryRun};
  const auto writer = options.json ? MakeJsonReport(out, style) : MakeHumanReport(out, style);
  const auto start = std::chrono::steady_clock::now();
  Summary summary;
  RunSystemCleanup({options.windowsDir, options.dryRun}, *writer, summary);
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  writer->Finish(summary);
  std::fflush(out);
  return ExitCode(summary, ExitRule::System);
}

int RunUndoCommand(const Options& options, std::FILE* out, std::FILE* err) {
  const auto writer = options.json ? MakeJsonUndoReport(out, options.quiet) : MakeHumanUndoReport(out, options.quiet);
  UndoRequest request{options.journal, options.dryRun, options.allowOldVersion, ""};
  std::string problem;
  // Without a journal folder there is no key either: undo then says so of the journal.
  (void)LocateJournalFolder(request.keyFolder, problem);
  if (options.last) {
    const JournalListing listing = ListJournals(request.keyFolder);
    const ListedJournal* newest = NewestJournal(listing);
    if (newest == nullptr) {
      std::fprintf(err, "kovrin-cli: undo --last: no journal of yours in %s%s\n",
                   DisplayPath(request.keyFolder).c_str(),
                   problem.empty() ? "; kovrin-cli journals lists what is there" : ("; " + problem).c_str());
      return kExitTrouble;
    }
    request.journal = newest->path;
    writer->Chosen(newest->path, newest->started);
  }
  const UndoSummary summary = RunUndo(request, *writer);
  std::fflush(out);
  return UndoExitCode(summary);
}

int RunJournals(const Options& options, std::FILE* out, std::FILE* err) {
  std::string folder, problem;
  if (LocateJournalFolder(folder, problem) != platform::kSuccess) {
    std::fprintf(err, "kovrin-cli: %s\n", problem.c_str());
    return kExitTrouble;
  }
  const int code = WriteJournalListing(out, ListJournals(folder), options.json, options.quiet);
  std::fflush(out);
  return code;
}

}  // namespace

Summary RunPages(const Options& options, ReportWriter& writer, ProgressLine& progress, JournalWriter* journal) {
  const auto start = std::chrono::steady_clock::now();
  Summary summary;
  ScanSteps steps;
  steps.walk = [&](const Emit& emit) { WalkPaths(options.paths, options.mask, emit); };
  const bool repair = options.command == Command::Repair;
  steps.judge = [repair, journal](WalkItem& item) { return JudgePage(*item.root, item.path, repair, journal); };
  steps.deliver = [&](PageReport&& report) {
    summary.Add(report);
    if (report.status == PageStatus::Clean) return;
    progress.Clear();
    writer.Page(report);
  };
  steps.tick = [&](const ScanCounts& counts) { progress.Update(counts); };
  RunParallelScan(options.jobs, steps);
  progress.Clear();
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return summary;
}

int RunCommand(const Options& options, std::FILE* out, std::FILE* err) {
  switch (options.command) {
    case Command::Scan:
    case Command::Repair: return RunOverPages(options, out, err);
    case Command::System: return RunSystem(options, out);
    case Command::Undo: return RunUndoCommand(options, out, err);
    case Command::Journals: return RunJournals(options, out, err);
    case Command::Selftest: return RunSelftest(out);
  }
  return kExitTrouble;
}

}  // namespace kovrin::cli
