#pragma once
// The system's own log, beside a run's report: on Windows the Event Log, where the
// watch runs as a service. (journald takes a systemd unit's standard output with each
// line's priority: see JournaldLevels.)

#include <cstdio>
#include <memory>

#include "cli/report/writer.h"

namespace kovrin::cli {

// A report writer that hands everything to report and tells the system's log of each
// page that is not clean, each watch event and the summary; nullptr where this run
// tells it nothing. out is the stream report writes to.
std::unique_ptr<ReportWriter> MakeSystemLogReport(ReportWriter& report, std::FILE* out);

}  // namespace kovrin::cli
