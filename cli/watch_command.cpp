#include "cli/watch_command.h"

#include <chrono>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/journal/run_journal.h"
#include "cli/report/path_encoding.h"
#include "cli/stop_signals.h"
#include "cli/watch_session.h"

namespace kovrin::cli {

namespace {

// The counts of the first walk and of the watch, as one session's.
void AddCounts(Summary& session, const Summary& part) {
  session.files += part.files;
  session.infected += part.infected;
  session.repaired += part.repaired;
  session.newVariants += part.newVariants;
  session.markerRemains += part.markerRemains;
  session.errors += part.errors;
  session.bytes += part.bytes;
  session.skipped = part.skipped;
  if (part.interrupted) {
    session.interrupted = true;
    session.interruptedBy = part.interruptedBy;
  }
}

}  // namespace

int RunWatchCommand(const Options& options, std::FILE* out, std::FILE* err) {
  const auto start = std::chrono::steady_clock::now();
  // A stop signal ends the watch's wait at once (the session hooks its watches in); the
  // page being cut is finished and the journal closed whole.
  const StopSignals signals;
  RunStop stop(&StopSignals::Received);
  std::optional<JournalWriter> journal;
  if (options.repair && !options.noJournal) {
    journal.emplace();
    std::string problem;
    if (StartRunJournal(options.journal, options.paths, *journal, problem) != platform::kSuccess) {
      std::fprintf(err, "kovrin-cli: %s\n", problem.c_str());
      return kExitTrouble;
    }
  }
  const ReportStyle style{Command::Watch, options.quiet, false, true};
  const auto report = options.json ? MakeJsonReport(out, style) : MakeHumanReport(out, style);
  WatchedReport writer(*report, out, stop);
  Summary summary;
  summary.rescans = 0;
  std::string problem;
  {
    WatchSession session(options, writer, journal ? &*journal : nullptr, stop);
    // The watches start before the first walk, so that a page written while it runs is
    // not missed between the two.
    bool watching = session.Start(summary, problem);
    if (watching && !options.noInitial) {
      Options first = options;
      first.command = options.repair ? Command::Repair : Command::Scan;
      first.noProgress = true;
      ProgressLine progress(err, false);
      AddCounts(summary, RunPages(first, writer, progress, journal ? &*journal : nullptr, &stop));
    }
    if (watching && !stop.Requested()) watching = session.Run(summary, problem);
  }
  if (!problem.empty()) std::fprintf(err, "kovrin-cli: watch: %s\n", problem.c_str());
  const bool journalKept = journal && FinishRunJournal(*journal, summary, err);
  if (options.repair && !journal) summary.journal = "";  // --no-journal
  // A stop signal is how a watch ends; a standard output that failed is not.
  const std::string reason = stop.Reason();
  if (!reason.empty() && StopSignals::Received() == nullptr) {
    summary.interrupted = true;
    if (summary.interruptedBy.empty()) summary.interruptedBy = reason;
  } else if (!reason.empty()) {
    summary.stoppedBy = reason;
  }
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  writer.Finish(summary);
  if (summary.interrupted) {
    std::fprintf(err, "kovrin-cli: watch interrupted: %s%s\n", summary.interruptedBy.c_str(),
                 journalKept ? ("; journal " + DisplayPath(journal->Path())).c_str() : "");
  }
  return ExitCode(summary, options.repair ? ExitRule::Repair : ExitRule::Scan);
}

}  // namespace kovrin::cli
