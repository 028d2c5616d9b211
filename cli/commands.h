#pragma once
// The commands behind the command line.

#include <cstdio>

#include "cli/command_line.h"
#include "cli/journal/writer.h"
#include "cli/progress_line.h"
#include "cli/report/writer.h"
#include "cli/run_stop.h"
#include "cli/summary.h"

namespace kovrin::cli {

// Runs the command the options name, with its reports on out and the progress line on
// err; returns the exit code.
int RunCommand(const Options& options, std::FILE* out, std::FILE* err);

// Walks options.paths, judges (for a repair: cuts) every page on options.jobs threads
// and hands each report that is not clean to writer in walk order, each cut recorded
// in journal first when there is one. The summary's time is the run's. Once stop is
// requested, or when a thread of the run fails, no page is taken any more: the pages
// taken are finished and reported, and the summary says the run was interrupted, and
// why.
Summary RunPages(const Options& options, ReportWriter& writer, ProgressLine& progress, JournalWriter* journal = nullptr,
                 RunStop* stop = nullptr);

}  // namespace kovrin::cli
