#pragma once
// What the console says about one step of the system clean-up.

#include <cstdint>
#include <optional>
#include <string>

#include "cli/page_report.h"

namespace kovrin::cli {

enum class SystemStepKind {
  File,           // a dropped file
  Process,        // a worm process
  ProcessList,    // the system gave no process snapshot: Error
  WindowsFolder,  // no Windows folder to look in: Error, nothing looked at
};

enum class SystemStatus {
  Deleted,        // a dropped file was there and is gone
  Absent,         // no such file
  NotDeleted,     // the delete failed
  FolderIsLink,   // system32 is a link: nothing is deleted through it
  Present,        // dry run: the file is there
  Terminated,     // a worm process was ended
  NotTerminated,  // ending it failed
  Found,          // dry run: it runs
  Error,          // the process list could not be had, or no Windows folder
};

struct SystemStep {
  SystemStepKind kind = SystemStepKind::File;
  std::string path;      // a file's, or the Windows folder's
  std::uint32_t id = 0;  // a process's
  std::string name;      // a process's
  SystemStatus status = SystemStatus::Error;
  std::optional<Failure> error;
};

// The word scripts see ("not_deleted").
const char* SystemStatusName(SystemStatus status);

}  // namespace kovrin::cli
