#pragma once
// The journal of one repair: in the private journal folder unless the user names one
// (never inside a folder being repaired), sealed with the key kept in that folder.

#include <string>
#include <vector>

#include <cstdio>

#include "cli/journal/writer.h"
#include "cli/summary.h"
#include "platform/error.h"

namespace kovrin::cli {

// Starts journal for a repair of paths: at chosen, or when chosen is "" under a
// default name in the journal folder. On failure, problem says what went wrong (naming
// the folder) and what to do; nothing may be cut then.
platform::ErrorCode StartRunJournal(const std::string& chosen, const std::vector<std::string>& paths,
                                    JournalWriter& journal, std::string& problem);

// Closes the run's journal (removed when nothing was cut), a failure counted in summary
// and told on err; the summary then names the journal when one was kept. True when it
// was kept.
bool FinishRunJournal(JournalWriter& journal, Summary& summary, std::FILE* err);

}  // namespace kovrin::cli
