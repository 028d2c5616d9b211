#pragma once
// The watch itself: a change watch on every PATH, each on a thread of its own that
// sleeps in the system until something changes, and the command's thread that looks at
// every page it is told of by the walk's rules, below the folder held for its PATH.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/journal/writer.h"
#include "cli/page_walk.h"
#include "cli/report/writer.h"
#include "cli/run_stop.h"
#include "cli/summary.h"

namespace kovrin::cli {

struct WatchSettings {
  // Changes of one PATH waiting to be looked at; past it they are dropped and the PATH
  // is walked again whole once, as after the system's own queue overflowed: whoever
  // writes below a PATH cannot grow the watch's memory without bound.
  std::size_t queueLimit = 1 << 14;
  // Pages looked at at the same time: a big page does not hold the small ones up, and
  // the journal's records of pages cut together share a flush.
  unsigned workers = 4;
  // After a stop request, the changes that came before it are still looked at for so
  // long; what is left then is counted in the summary.
  std::chrono::milliseconds stopGrace{2000};
  // A page that another program holds (its writer on Windows, a lease on Linux) is
  // tried again for so long before it is reported.
  std::chrono::milliseconds heldRetry{2000};
  // Called when a PATH's changes were dropped for a rescan, on the thread that dropped
  // them: what a test sees of the queue. May be empty.
  std::function<void()> queueOverflowed;
};

class WatchSession {
 public:
  // Reports go to writer; with a journal, each cut is recorded there first. options,
  // writer and journal must outlive the session.
  WatchSession(const Options& options, ReportWriter& writer, JournalWriter* journal, RunStop& stop,
               const WatchSettings& settings = {});
  ~WatchSession();
  WatchSession(const WatchSession&) = delete;
  WatchSession& operator=(const WatchSession&) = delete;

  // Holds every PATH and starts its watch, reporting a watching event for each, and
  // starts looking at what the watches tell. On a PATH that cannot be watched it
  // reports an error event, counts it in summary and returns false with problem saying
  // what to do: nothing is watched then.
  bool Start(Summary& summary, std::string& problem);

  // The writer for reports made beside the session while it runs (the first walk):
  // writer, taken in turn with the session's own reports.
  ReportWriter& SharedWriter();

  // For the walk beside the session (the first walk). A folder it reached through a
  // link is watched from then on, as a PATH is; a watch that cannot start is reported
  // and counted as an error.
  void WatchFollowed(const std::shared_ptr<const HeldFolder>& root);
  // Judges a page of the first walk, which runs beside the session: never while the
  // session looks at it too (it waits for that look to end), and a page its writer
  // still holds is tried again as the session tries a page it is told of. One still
  // held after that is handed to the session, which looks at it once more and reports
  // it if it is held even then; the walk reports nothing of it.
  PageReport JudgeWalked(const WalkItem& item);

  // Looks at every page the watches tell of, and walks every folder that appears, until
  // stop is requested (a stop signal wakes the watches at once), or no PATH is left to
  // watch, or a watch failed for a limit of the system. What was told before a stop
  // signal is still looked at within the grace. Adds the pages, errors and rescans to
  // summary; false when the watch ended for a failure (problem says which).
  bool Run(Summary& summary, std::string& problem);

  // Ends every watch, as a stop signal does; safe from any thread.
  void Stop();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kovrin::cli
