#pragma once
// The secret that seals this user's journals: 32 random bytes in the file journal.key
// of the journal folder, made on first use, readable and writable by its owner alone.
// A journal sealed with another key (another user's, another machine's) does not check.

#include <string>

#include "cli/journal/mac.h"
#include "platform/error.h"

namespace kovrin::cli {

inline constexpr char kKeyFileName[] = "journal.key";

// Reads the key kept in folder; when there is none and create is set, makes it. On
// failure, problem says what is wrong and what to do, for a message.
platform::ErrorCode LoadJournalKey(const std::string& folder, bool create, journal::Key& key, std::string& problem);

// folder, the separator and name.
std::string InFolder(const std::string& folder, const std::string& name);

}  // namespace kovrin::cli
