#pragma once
// kovrin-cli journals: the journals of the journal folder, each with when its repair
// ran, below which folders it cut, how many cuts it holds and whether it was undone;
// and the newest of them, for undo --last.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/journal/reader.h"
#include "platform/error.h"

namespace kovrin::cli {

enum class JournalState {
  Whole,       // a whole run's journal
  Incomplete,  // its run was stopped: whole records without the closing record
  Damaged,     // not whole: what precedes the damage is listed
  Refused,     // another user's, open to others, or not sealed with this user's key
  Unreadable,  // the system refused to open or read it
  InUse,       // a running repair or watch still writes it
};

struct ListedJournal {
  std::string path;
  JournalState state = JournalState::Unreadable;
  std::uint32_t version = 0;
  std::int64_t started = -1;       // seconds since 1970, UTC; -1 when its header was not read
  std::string folder;              // where its relative names start
  std::vector<std::string> roots;  // the folders it cut below, as recorded, in order
  std::int64_t cuts = 0;
  std::optional<UndoNote> undone;  // the last undo, when one ran
  platform::ErrorCode code = platform::kSuccess;
  std::string message;  // why it is not whole
};

struct JournalListing {
  std::string folder;
  bool missing = false;                           // the folder does not exist yet
  platform::ErrorCode code = platform::kSuccess;  // the folder could not be listed
  std::string problem;
  std::vector<ListedJournal> journals;  // oldest first
};

// Reads every *.journal of folder with the key kept there.
JournalListing ListJournals(const std::string& folder);

// The newest journal of the listing whose header is this user's and that no run still
// writes, or nothing; passedOver, when given, receives the newer ones a run still writes.
const ListedJournal* NewestJournal(const JournalListing& listing,
                                   std::vector<const ListedJournal*>* passedOver = nullptr);

const char* JournalStateName(JournalState state);

// "2026-12-16 04:54:22 UTC" and "2026-12-16T04:54:22Z" for seconds since 1970.
std::string UtcText(std::int64_t seconds);
std::string UtcIso(std::int64_t seconds);

// The listing's report: one line (or JSON object) per journal, then a summary. The
// exit code: 2 when the folder or a journal could not be read, otherwise 0.
int WriteJournalListing(std::FILE* out, const JournalListing& listing, bool json, bool quiet);

}  // namespace kovrin::cli
