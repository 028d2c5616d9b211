#include "cli/commands.h"

#include <cerrno>
#include <chrono>
#include <optional>

#include "cli/journal/journal_folder.h"
#include "cli/journal/journal_list.h"
#include "cli/journal/journal_show.h"
#include "cli/journal/run_journal.h"
#include "cli/journal/undo.h"
#include "cli/page_run.h"
#include "cli/report/path_encoding.h"
#include "cli/run_report.h"
#include "cli/selftest.h"
#include "cli/service_command.h"
#include "cli/stop_signals.h"
#include "cli/system_command.h"
#include "cli/terminal.h"
#include "cli/watch_command.h"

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

// What a run over pages takes of the command line.
PageRunSettings PageRunOf(const Options& options) {
  PageRunSettings settings;
  settings.paths = options.paths;
  settings.selection = options.selection;
  settings.repair = options.command == Command::Repair;
  settings.showCut = options.showCut;
  settings.jobs = options.jobs;
  return settings;
}

// scan and repair: the pages' reports, then the summary.
int RunOverPages(const Options& options, std::FILE* out, std::FILE* err) {
  // From here on a signal, Ctrl+C or a closed standard output stops the run: it
  // finishes the cut in progress, reports every page cut, closes the journal whole and
  // says it was interrupted.
  const StopSignals signals;
  RunStop stop(&StopSignals::Received);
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
  RunReport report(options, style, out, err, stop, journal ? journal->Path() : "");
  ReportWriter& writer = report.Writer();
  // Quiet means the summary and nothing else, on either stream.
  ProgressLine progress(err, !options.json && !options.noProgress && !options.quiet && IsTerminal(err));
  Summary summary;
  // As the window's repair button: the system first.
  if (options.system) RunSystemCleanup({options.windowsDir, false}, writer, summary);
  const Summary pages = RunPages(PageRunOf(options), writer, progress, journal ? &*journal : nullptr, &stop);
  summary = Merge(summary, pages);
  const bool journalKept = journal && FinishRunJournal(*journal, summary, err);
  if (repair && !journal) summary.journal = "";  // --no-journal
  report.FinishHooks(summary);
  writer.Finish(summary);
  if (summary.interrupted) {
    // Also where the summary cannot be read: a closed pipe, JSON for a program.
    std::fprintf(err, "kovrin-cli: %s interrupted: %s%s\n", CommandName(options.command), summary.interruptedBy.c_str(),
                 journalKept ? ("; journal " + DisplayPath(journal->Path())).c_str() : "");
  }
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
  // As a repair: a signal, Ctrl+C or a closed standard output ends the undo after the
  // page in hand, with every page reported and the summary marked interrupted.
  const StopSignals signals;
  RunStop stop(&StopSignals::Received);
  const auto writer = WatchUndoReport(
      options.json ? MakeJsonUndoReport(out, options.quiet) : MakeHumanUndoReport(out, options.quiet), out, stop);
  UndoRequest request{options.journal, options.dryRun, options.allowOldVersion, "", &stop, options.undoRoots};
  std::string problem;
  // Without a journal folder there is no key either: undo then says so of the journal.
  (void)LocateJournalFolder(request.keyFolder, problem);
  if (options.last) {
    const JournalListing listing = ListJournals(request.keyFolder);
    std::vector<const ListedJournal*> passedOver;
    const ListedJournal* newest = NewestJournal(listing, &passedOver);
    if (newest == nullptr) {
      std::fprintf(err, "kovrin-cli: undo --last: no journal of yours in %s%s\n",
                   DisplayPath(request.keyFolder).c_str(),
                   problem.empty() ? "; kovrin-cli journals lists what is there" : ("; " + problem).c_str());
      return kExitTrouble;
    }
    request.journal = newest->path;
    // A run that still writes its journal is not undone from under it: said, so that
    // nobody takes the journal undone for that run's.
    for (const ListedJournal* busy : passedOver) writer->PassedOver(busy->path, busy->message);
    writer->Chosen(newest->path, newest->started);
  }
  const UndoSummary summary = RunUndo(request, *writer);
  std::fflush(out);
  if (summary.interrupted) {
    // Also where the summary cannot be read: a closed pipe, JSON for a program.
    std::fprintf(err, "kovrin-cli: undo interrupted: %s; %lld records not reached\n", summary.interruptedBy.c_str(),
                 static_cast<long long>(summary.notReached));
  }
  return UndoExitCode(summary);
}

int RunJournals(const Options& options, std::FILE* out, std::FILE* err) {
  if (!options.journalAction.empty()) {
    JournalShowRequest request;
    request.journal = options.journal;
    request.acceptOldVersion = options.allowOldVersion;
    request.record = options.record;
    request.raw = options.raw;
    request.json = options.json;
    request.folder = options.exportFolder;
    std::string problem;
    // Without a journal folder there is no key either: the journal is refused then.
    (void)LocateJournalFolder(request.keyFolder, problem);
    return options.journalAction == "show" ? ShowJournal(request, out, err) : ExportJournal(request, out, err);
  }
  std::string folder, problem;
  if (LocateJournalFolder(folder, problem) != platform::kSuccess) {
    std::fprintf(err, "kovrin-cli: %s\n", problem.c_str());
    return kExitTrouble;
  }
  // A reader that closed the pipe is a failed write, said on standard error.
  StopSignals::IgnoreBrokenPipe();
  const int code = WriteJournalListing(out, ListJournals(folder), options.json, options.quiet);
  if (std::fflush(out) != 0 || std::ferror(out)) {
    std::fprintf(err, "kovrin-cli: journals: %s\n", OutputFailure(errno).c_str());
    return kExitTrouble;
  }
  return code;
}

}  // namespace

int RunCommand(const Options& options, std::FILE* out, std::FILE* err) {
  switch (options.command) {
    case Command::Scan:
    case Command::Repair: return RunOverPages(options, out, err);
    case Command::System: return RunSystem(options, out);
    case Command::Undo: return RunUndoCommand(options, out, err);
    case Command::Journals: return RunJournals(options, out, err);
    case Command::Selftest: return RunSelftest(out);
    case Command::Watch: return options.asService ? RunWatchService(options, err) : RunWatchCommand(options, out, err);
    case Command::Service: return RunServiceCommand(options, out, err);
  }
  return kExitTrouble;
}

}  // namespace kovrin::cli
