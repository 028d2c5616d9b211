#pragma once
// What a watch says besides pages: that it watches, that it walks a PATH again, and
// what went wrong with a watch.

#include <cstdint>
#include <optional>
#include <string>

#include "cli/page_report.h"

namespace kovrin::cli {

enum class WatchEventKind {
  Watching,       // a PATH is watched: folders and backend
  Rescan,         // a PATH is walked again whole: reason
  Error,          // a watch failed or ended: error
  FirstWalkDone,  // the whole scan or repair before the watch ended: counts
  Renamed,        // a page the watch cut was renamed: path is its name now, from the old
};

struct WatchEvent {
  WatchEventKind kind = WatchEventKind::Watching;
  std::string path;              // the PATH, or the folder below it the event is about
  std::int64_t folders = 0;      // Watching
  std::string backend;           // Watching: "inotify", "fanotify", "ReadDirectoryChangesW"
  std::string reason;            // Rescan: why ("the change queue overflowed")
  std::optional<Failure> error;  // Error
  // FirstWalkDone: its pages, infected and repaired (-1: a scan, which repairs nothing).
  std::int64_t pages = 0, infected = 0, repaired = -1;
  std::string from;  // Renamed: the name it was cut under
};

// "watching", "rescan", "error", "first_walk_done", "renamed".
const char* EventName(WatchEventKind kind);

}  // namespace kovrin::cli
