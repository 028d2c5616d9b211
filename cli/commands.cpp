#include "cli/commands.h"

#include <chrono>

#include "cli/page_verdict.h"
#include "cli/page_walk.h"
#include "cli/parallel_scan.h"
#include "cli/selftest.h"
#include "cli/system_command.h"
#include "cli/terminal.h"

namespace kovrin::cli {

namespace {

const char* CommandName(Command command) {
  switch (command) {
    case Command::Scan: return "scan";
    case Command::Repair: return "repair";
    case Command::System: return "system";
    case Command::Selftest: return "selftest";
  }
  return "";
}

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
  const ReportStyle style{CommandName(options.command), options.quiet, false};
  const auto writer = options.json ? MakeJsonReport(out, style) : MakeHumanReport(out, style);
  ProgressLine progress(err, !options.json && !options.noProgress && IsTerminal(err));
  Summary summary;
  // As the window's repair button: the system first.
  if (options.system) RunSystemCleanup({options.windowsDir, false}, *writer, summary);
  const Summary pages = RunPages(options, *writer, progress);
  summary = Merge(summary, pages);
  writer->Finish(summary);
  std::fflush(out);
  return ExitCode(summary, options.command == Command::Repair ? ExitRule::Repair : ExitRule::Scan);
}

int RunSystem(const Options& options, std::FILE* out) {
  const ReportStyle style{CommandName(options.command), options.quiet, options.dryRun};
  const auto writer = options.json ? MakeJsonReport(out, style) : MakeHumanReport(out, style);
  const auto start = std::chrono::steady_clock::now();
  Summary summary;
  RunSystemCleanup({options.windowsDir, options.dryRun}, *writer, summary);
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  writer->Finish(summary);
  std::fflush(out);
  return ExitCode(summary, ExitRule::System);
}

}  // namespace

Summary RunPages(const Options& options, ReportWriter& writer, ProgressLine& progress) {
  const auto start = std::chrono::steady_clock::now();
  Summary summary;
  ScanSteps steps;
  steps.walk = [&](const Emit& emit) { WalkPaths(options.paths, options.mask, emit); };
  const bool repair = options.command == Command::Repair;
  steps.judge = [repair](WalkItem& item) { return JudgePage(*item.root, item.path, repair); };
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
    case Command::Selftest: return RunSelftest(out);
  }
  return kExitTrouble;
}

}  // namespace kovrin::cli
