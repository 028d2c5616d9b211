#include "cli/system_log.h"

namespace kovrin::cli {

// journald reads the unit's standard output: nothing more to tell.
std::unique_ptr<ReportWriter> MakeSystemLogReport(ReportWriter&, std::FILE*) { return nullptr; }

}  // namespace kovrin::cli
