#pragma once
// The private folder of this user's journals and of the key that seals them: the
// folder KOVRIN_JOURNAL_DIR names, or else the system's default place (root on
// Linux: /var/lib/kovrin/journals; a user: $XDG_STATE_HOME/kovrin or
// ~/.local/state/kovrin; Windows: %LOCALAPPDATA%\KOVRIN\journals).

#include <string>

#include "platform/error.h"

namespace kovrin::cli {

inline constexpr char kJournalFolderVariable[] = "KOVRIN_JOURNAL_DIR";

// The folder KOVRIN_JOURNAL_DIR names, as given; "" when it is not set.
std::string ChosenJournalFolder();

// Where the folder is, without touching it. On failure, problem says why.
platform::ErrorCode LocateJournalFolder(std::string& folder, std::string& problem);

// Locates the folder and makes it (with any folder missing above it, for this user
// alone), never through a link, checked to be the user's own and closed to others.
// On failure, problem names the folder at fault, says what is wrong and what to do.
platform::ErrorCode MakeJournalFolder(std::string& folder, std::string& problem);

}  // namespace kovrin::cli
