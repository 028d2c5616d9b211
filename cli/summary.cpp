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

int ExitCode(const Summary& summary, bool repair) {
  if (summary.errors > 0) return kExitTrouble;
  const std::int64_t left = repair ? summary.newVariants + summary.markerRemains : summary.infected;
  return left > 0 ? kExitFound : kExitClean;
}

}  // namespace kovrin::cli
