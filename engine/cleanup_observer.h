#pragma once
// The system clean-up for a front end that shows what it does step by step (the
// console's `system` command): the same routine as CleanSystem, which is this one with
// no observer, the system's Windows folder and no dry run. The window does not use it.

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace kovrin {

enum class FileOutcome {
  Deleted,       // it was there and is gone
  Absent,        // no such file (a folder of that name counts as none), nothing done
  NotDeleted,    // the delete failed; the code says why
  FolderIsLink,  // left alone: system32 is a symbolic link or junction, and no delete
                 // goes through one (a Windows folder that is a link is followed)
  Present,       // dry run: it is there
};

enum class ProcessOutcome {
  Terminated,     // the system accepted its termination
  NotTerminated,  // the termination failed; the code says why (87: gone meanwhile)
  Found,          // dry run: it runs
};

// Told of each step as the clean-up takes it, in the clean-up's order: the dropped
// files in system32 and in the Windows folder, then every process of the worm's
// name, then the worm's executable in both folders.
class CleanupObserver {
 public:
  virtual ~CleanupObserver() = default;
  // One call per dropped file, with its full path; code is the system's error code
  // for NotDeleted and 0 otherwise.
  virtual void DroppedFile(const std::string& path, FileOutcome outcome, platform::ErrorCode code) = 0;
  // One call per process that runs under the worm's name (this program itself
  // excepted), in the snapshot's order; code as for a file.
  virtual void WormProcess(std::uint32_t id, const std::string& name, ProcessOutcome outcome,
                           platform::ErrorCode code) = 0;
  // In place of the WormProcess calls when the system gave no process snapshot, so
  // that no process could be looked at.
  virtual void ProcessListFailed(platform::ErrorCode code) = 0;
};

struct CleanupOptions {
  // The Windows folder to clean; empty for the system's (GetWindowsDir).
  std::string windowsDir;
  // Looks only: deletes no file and terminates no process.
  bool dryRun = false;
  // Told of every step when set.
  CleanupObserver* observer = nullptr;
};

// Deletes the dropped files and terminates the worm's processes, in the fixed order.
// Raises only what GetWindowsDir raises when it is asked, before anything is touched.
void CleanSystem(const CleanupOptions& options);

}  // namespace kovrin
