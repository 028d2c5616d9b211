#pragma once
// The counts of a run and the exit code a script acts on.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/page_report.h"
#include "cli/system_step.h"

namespace kovrin::cli {

// Exit codes: nothing found; worm traces found or left; something could not be done.
inline constexpr int kExitClean = 0;
inline constexpr int kExitFound = 1;
inline constexpr int kExitTrouble = 2;

// Folders the walk passed over without looking into them, by reason.
struct SkippedFolders {
  std::int64_t period = 0;           // the name begins with a period (unless --hidden)
  std::int64_t link = 0;             // a link or junction: not followed (--follow-links)
  std::int64_t excluded = 0;         // the name matches --exclude
  std::int64_t otherFileSystem = 0;  // on another file system than its PATH (--one-file-system)
  std::int64_t untrustedLink = 0;    // not followed by a run that writes: another user could have placed it
  std::int64_t searchedAlready = 0;  // reached again through a link: searched once
  // Not a folder: files in the folders walked whose names the masks do not match.
  std::int64_t maskedFiles = 0;

  std::int64_t Total() const { return period + link + untrustedLink + searchedAlready + excluded + otherFileSystem; }
};

struct Summary {
  std::int64_t files = 0;     // pages the walk delivered
  std::int64_t infected = 0;  // pages holding the marker, whatever became of them
  std::int64_t repaired = 0;
  std::int64_t newVariants = 0;
  std::int64_t markerRemains = 0;
  std::int64_t errors = 0;  // pages and folders not read, cuts refused or failed
  std::int64_t bytes = 0;   // read while searching
  double seconds = 0;
  // scan, repair: when the run started, and on which machine (for a report read far
  // from it: a fleet's, a scheduled scan's).
  std::optional<std::chrono::system_clock::time_point> started;
  std::string host;
  SkippedFolders skipped;
  // repair: the journal of its cuts, "" when it kept none; scan: absent.
  std::optional<std::string> journal;
  // Stopped before its last page (a signal, Ctrl+C, a closed standard output, a
  // failure), and why: every page cut until then is reported and in the journal.
  bool interrupted = false;
  std::string interruptedBy;
  // watch: the stop request that ended it ("SIGTERM"), its usual end rather than an
  // interruption; "" otherwise.
  std::string stoppedBy;
  // watch: the times a PATH was walked again whole (after lost changes); absent elsewhere.
  std::optional<std::int64_t> rescans;
  // watch: pages written that it had not looked at when it stopped (after its grace);
  // the next start's first walk covers them. Absent elsewhere.
  std::optional<std::int64_t> unexamined;
  // watch: stopped during the first walk, which then had found this many pages it had
  // not looked at yet, and had not walked every folder.
  bool firstWalkStopped = false;
  std::int64_t notReached = 0;
  // --on-finding: the hooks that failed, ran too long or were never run (absent without
  // one). Each is something that could not be done: an admin was not told.
  std::optional<std::int64_t> hookFailures;
  // repair: none was kept because nothing was cut (rather than --no-journal).
  bool journalDropped = false;

  // The system clean-up, when it ran, and the Windows folder it looked in (none when it
  // found none: then it looked at nothing).
  bool system = false;
  std::optional<std::string> windowsFolder;
  std::int64_t traces = 0;  // dropped files and worm processes found
  std::int64_t filesDeleted = 0;
  std::int64_t processesTerminated = 0;

  void Add(const PageReport& report);
  void Add(const SystemStep& step);
};

enum class ExitRule {
  Scan,    // 1: infected pages found
  Repair,  // 1: infected pages left (new variants, marker remains)
  System,  // 1: worm traces found
};

// 2 when anything could not be done or the run was interrupted; otherwise 1 as the
// rule says; otherwise 0.
int ExitCode(const Summary& summary, ExitRule rule);

}  // namespace kovrin::cli
