#include "cli/page_run.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "cli/page_verdict.h"
#include "cli/parallel_scan.h"
#include "platform/host_name.h"

namespace kovrin::cli {

// At least kReadsInFlight: a page not in memory keeps its worker waiting for storage,
// which answers many reads at once, so a tree read from disk wants many pages in flight
// whatever the processors; on pages in memory the workers beyond the processors cost
// little. More workers on more processors, to search as fast as they can.
unsigned DefaultJobs() {
  constexpr unsigned kReadsInFlight = 16;
  return std::max(std::thread::hardware_concurrency(), kReadsInFlight);
}

Summary RunPages(const PageRunSettings& settings, ReportWriter& writer, ProgressLine& progress, JournalWriter* journal,
                 RunStop* stop) {
  const auto start = std::chrono::steady_clock::now();
  const bool repair = settings.repair;
  Summary summary;
  summary.started = std::chrono::system_clock::now();
  summary.host = platform::HostName();
  ScanSteps steps;
  // Taken once the walk has ended; the walk's thread is joined before it is read.
  SkippedFolders skipped;
  steps.walk = [&](const Emit& emit, const WalkCheckpoint& checkpoint) {
    skipped = WalkPaths(settings.paths, settings.selection, emit, checkpoint, settings.followed);
  };
  if (settings.judge) {
    steps.judge = [&judge = settings.judge](WalkItem& item) { return judge(item); };
  } else {
    steps.judge = [repair, journal, showCut = settings.showCut](WalkItem& item) {
      return JudgePage(*item.root, item.path, repair, journal, showCut);
    };
  }
  steps.deliver = [&](const PageReport& report) {
    summary.Add(report);
    if (report.status == PageStatus::Clean && report.subject != Subject::Skipped) return;
    progress.ClearAndWrite([&] { writer.Page(report); });
  };
  steps.tick = [&](const ScanCounts& counts) { progress.Update(counts); };
  if (stop) steps.stopRequested = [stop] { return stop->Requested(); };
  ScanSettings scan;
  scan.jobs = settings.jobs;
  const ScanEnd end = RunParallelScan(scan, steps);
  progress.Clear();
  summary.skipped = skipped;
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (end.stopped || end.failure) {
    summary.interrupted = true;
    if (stop && stop->Requested()) summary.interruptedBy = stop->Reason();
    if (end.failure) {
      if (!summary.interruptedBy.empty()) summary.interruptedBy += "; ";
      summary.interruptedBy += ScanFailureText(end, repair);
    }
  }
  return summary;
}

}  // namespace kovrin::cli
