#pragma once
// One page's verdict by the repair run's rules: the infection marker first, then the
// end tag or the payload marker for the cut.

#include <string>

#include "cli/page_report.h"

namespace kovrin::cli {

// Searches the page at path and says what a repair would do with it. Never raises:
// what cannot be read becomes an error report.
PageReport JudgePage(const std::string& path);

}  // namespace kovrin::cli
