#pragma once
// The repair run: the work behind "Repare Infected Files".

#include <functional>

#include "engine/page_cut.h"
#include "engine/shared_types.h"

namespace kovrin {

// What a repaired file's list entry becomes.
inline constexpr char kRepairedMark[] = ">>> repaired <<<";

// Clears the log, runs cleanSystem (the removal of the worm's dropped files and
// process), then goes through the list by position: a missing file and a file the
// infection search cannot read get a log line; an infected file is cut after its
// document end tag, or before its payload marker, and its entry becomes the repaired
// mark; an infected file with neither gets a log line. A file is cut only when it is
// the file that was searched, unchanged, and reached through no link below the start
// folder held when the list was collected (start, when given and the path lies below
// it; otherwise through no link at all); otherwise it is left as a file that cannot be
// opened for writing is, without a line. Ends with a message giving the number of
// files cut, after a hint first when the list is empty.
//
// The pump runs once per file, after the progress display is set and before the
// file is touched; whatever it runs (a new file list, a second run) is seen by the
// rest of this run. Only an I/O error of the infection search is caught: any other
// exception, among them the list's index error for a position the list no longer
// has, ends the run without its closing message, and what was done stays done.
void RepairFiles(FileList& files, ReportLog& log, ProgressDisplay& progress, UserMessage& message, MessagePump& pump,
                 const std::function<void()>& cleanSystem, const HeldFolder* start = nullptr);

}  // namespace kovrin
