#pragma once
// One page's verdict by the repair run's rules, and for a repair its cut: the
// infection marker, the end tag and the payload marker from one reading of the page;
// the cut only on the file searched, unchanged since.

#include <string>

#include "cli/journal/writer.h"
#include "cli/page_report.h"
#include "engine/page_cut.h"

namespace kovrin::cli {

// Searches the page at path, below the folder held for its PATH, and says what a
// repair would do with it, or with repair set does it: cuts the page (never through a
// link below root) and searches the kept part again. A cut that would remove nothing
// is not made. With a journal, each cut's record is made durable first; a cut whose
// record cannot be is not made. With showCut, a scan reads the ends of what each cut
// would take. Never raises: what cannot be read or cut becomes an error report.
PageReport JudgePage(const HeldFolder& root, const std::string& path, bool repair, JournalWriter* journal = nullptr,
                     bool showCut = false);

}  // namespace kovrin::cli
