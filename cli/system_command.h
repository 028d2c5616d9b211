#pragma once
// The system clean-up on the console: each dropped file and each worm process, as the
// clean-up meets them.

#include <string>

#include "cli/report/writer.h"
#include "cli/summary.h"

namespace kovrin::cli {

struct SystemOptions {
  std::string windowsDir;  // empty: the system's (on Linux the Wine prefix's)
  bool dryRun = false;
};

// Runs the clean-up, hands a line per file and process to writer and counts them in
// summary. A Windows folder that is not there (or not a folder) is one error line, and
// nothing at all is looked at: six "absent" lines about a folder that does not exist
// would read as an all-clear.
void RunSystemCleanup(const SystemOptions& options, ReportWriter& writer, Summary& summary);

}  // namespace kovrin::cli
