#include "cli/summary.h"

namespace kovrin::cli {

void Summary::Add(const PageReport& report) {
  if (!report.folder) ++files;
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
  if (step.status == "deleted") ++filesDeleted;
  if (step.status == "terminated") ++processesTerminated;
  if (step.status == "deleted" || step.status == "not_deleted" || step.status == "folder_is_link" ||
      step.status == "present" || step.kind == SystemStepKind::Process) {
    ++traces;
  }
  if (step.status == "not_deleted" || step.status == "folder_is_link" || step.status == "not_terminated" ||
      step.status == "error") {
    ++errors;
  }
}

int ExitCode(const Summary& summary, ExitRule rule) {
  if (summary.errors > 0) return kExitTrouble;
  std::int64_t found = 0;
  switch (rule) {
    case ExitRule::Scan: found = summary.infected; break;
    case ExitRule::Repair: found = summary.newVariants + summary.markerRemains; break;
    case ExitRule::System: found = summary.traces; break;
  }
  return found > 0 ? kExitFound : kExitClean;
}

}  // namespace kovrin::cli
