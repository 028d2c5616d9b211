#include "cli/watch_command.h"

#include <chrono>
#include <optional>
#include <string>

#include "cli/journal/run_journal.h"
#include "cli/page_event.h"
#include "cli/page_run.h"
#include "cli/report/path_encoding.h"
#include "cli/run_report.h"
#include "cli/stop_signals.h"
#include "cli/watch_session.h"

namespace kovrin::cli {

namespace {

// The counts of the first walk, as the session's.
void AddCounts(Summary& session, const Summary& part) {
  session.files += part.files;
  session.infected += part.infected;
  session.repaired += part.repaired;
  session.newVariants += part.newVariants;
  session.markerRemains += part.markerRemains;
  session.errors += part.errors;
  session.bytes += part.bytes;
  session.skipped = part.skipped;
}

// The first walk of every PATH, beside the watch that already collects what changes.
// A stop signal during it ends it as a stop, which is how a watch ends: the pages it
// found and had not looked at yet are counted, and the next start walks them.
void FirstWalk(const Options& options, WatchSession& session, JournalWriter* journal, RunStop& stop, Summary& summary,
               std::FILE* err) {
  PageRunSettings first;
  first.paths = options.paths;
  first.selection = options.selection;
  first.repair = options.repair;
  first.jobs = options.jobs;
  first.followed = [&session](const std::shared_ptr<const HeldFolder>& root) { session.WatchFollowed(root); };
  first.judge = [&session](const WalkItem& item) { return session.JudgeWalked(item); };
  ProgressLine progress(err, false);
  ReportWriter& writer = session.SharedWriter();
  const Summary walked = RunPages(first, writer, progress, journal, &stop);
  AddCounts(summary, walked);
  if (walked.interrupted && StopSignals::Received() != nullptr && !stop.Reason().empty() &&
      walked.interruptedBy == stop.Reason()) {
    const ScanCounts counts = progress.Last();
    summary.firstWalkStopped = true;
    summary.notReached = counts.found > counts.done ? counts.found - counts.done : 0;
    return;
  }
  if (walked.interrupted) {
    summary.interrupted = true;
    summary.interruptedBy = walked.interruptedBy;
    return;
  }
  WatchEvent done;
  done.kind = WatchEventKind::FirstWalkDone;
  done.pages = walked.files;
  done.infected = walked.infected;
  done.repaired = options.repair ? walked.repaired : -1;
  writer.Event(done);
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
      std::fprintf(err, "%skovrin-cli: %s\n", ErrorPrefix(err), problem.c_str());
      return kExitTrouble;
    }
  }
  const ReportStyle style{Command::Watch, options.quiet, false, true};
  RunReport report(options, style, out, err, stop, journal ? journal->Path() : "");
  ReportWriter& writer = report.Writer();
  Summary summary;
  summary.rescans = 0;
  std::string problem;
  {
    WatchSession session(options, writer, journal ? &*journal : nullptr, stop);
    // The watches start before the first walk, so that a page written while it runs is
    // not missed between the two.
    const bool watching = session.Start(summary, problem);
    if (watching && !options.noInitial) FirstWalk(options, session, journal ? &*journal : nullptr, stop, summary, err);
    if (watching) session.Run(summary, problem);
  }
  if (!problem.empty()) std::fprintf(err, "%skovrin-cli: watch: %s\n", ErrorPrefix(err), problem.c_str());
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
  report.FinishHooks(summary);
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  writer.Finish(summary);
  if (summary.interrupted) {
    std::fprintf(err, "%skovrin-cli: watch interrupted: %s%s\n", ErrorPrefix(err), summary.interruptedBy.c_str(),
                 journalKept ? ("; journal " + DisplayPath(journal->Path())).c_str() : "");
  }
  return ExitCode(summary, options.repair ? ExitRule::Repair : ExitRule::Scan);
}

}  // namespace kovrin::cli
