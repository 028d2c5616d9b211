#include "cli/summary.h"

namespace kovrin::cli {

void Summary::Add(const PageReport& report) {
  if (report.subject == Subject::Page) ++files;
  bytes += report.bytesRead;
  if (report.markerOffset >= 0) ++infected;
  switch (report.status) {
    case PageStatus::Repaired: ++repaired; break;
    case PageStatus::NewVariant: ++newVariants; break;
    case PageStatus::MarkerRemains: ++markerRemains; break;
    case PageStatus::Error: ++errors; break;
    case PageStatus::Clean:
    case PageStatus::Infected: break;
  }
}

void Summary::Add(const SystemStep& step) {
  // A trace is a dropped file or a worm process that was there, whatever became of it.
  switch (step.status) {
    case SystemStatus::Deleted: ++filesDeleted, ++traces; break;
    case SystemStatus::Terminated: ++processesTerminated, ++traces; break;
    case SystemStatus::Present:
    case SystemStatus::Found: ++traces; break;
    case SystemStatus::NotDeleted:
    case SystemStatus::FolderIsLink:
    case SystemStatus::NotTerminated: ++traces, ++errors; break;
    case SystemStatus::Error: ++errors; break;
    case SystemStatus::Absent: break;
  }
}

int ExitCode(const Summary& summary, ExitRule rule) {
  if (summary.errors > 0 || summary.interrupted || summary.hookFailures.value_or(0) > 0) return kExitTrouble;
  std::int64_t found = 0;
  switch (rule) {
    case ExitRule::Scan: found = summary.infected; break;
    case ExitRule::Repair: found = summary.newVariants + summary.markerRemains; break;
    case ExitRule::System: found = summary.traces; break;
  }
  return found > 0 ? kExitFound : kExitClean;
}

}  // namespace kovrin::cli
