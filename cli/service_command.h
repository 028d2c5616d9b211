#pragma once
// kovrin-cli service install|remove|status: the Windows service "KOVRIN Watch"
// (kovrin-watch) that runs the watch from the machine's start; and the watch as the
// service manager runs it (watch --service).

#include <cstdio>

#include "cli/command_line.h"

namespace kovrin::cli {

int RunServiceCommand(const Options& options, std::FILE* out, std::FILE* err);

// Hands the program to the service manager, which runs the watch the options describe
// until it stops the service; the run's report goes to watch.log in the service's
// folder, its events to the Event Log. Outside the service manager: a line on err, 2.
int RunWatchService(const Options& options, std::FILE* err);

}  // namespace kovrin::cli
