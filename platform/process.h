#pragma once
// The running processes: a snapshot of them and their termination.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"

namespace kovrin::platform {

struct ProcessEntry {
  std::uint32_t id = 0;
  // The executable's text as the system reports it: on Windows szExeFile up to its
  // first NUL, a bare name or a full path; elsewhere the process's own name, complete
  // (not the kernel's 15-character cut), or "" when it cannot be told.
  std::string exeFile;
  // Elsewhere than on Windows: the last component of the executable's path, where it
  // differs from exeFile (a Wine process runs the loader but names itself after its
  // Windows executable). Always "" on Windows.
  std::string imageName;
};

// A snapshot of the running processes (the Toolhelp snapshot on Windows, looked up in
// kernel32 when first needed; /proc elsewhere). A failed snapshot, or a system
// without one, lists nothing and returns its error code.
ErrorCode ListProcesses(std::vector<ProcessEntry>& processes);

// Terminates the process with this id (exit code 0 where the system takes one).
ErrorCode EndProcess(std::uint32_t id);

std::uint32_t CurrentProcessId();

// For tests: while on, snapshots list only this process and the processes it started
// itself, so that a test that terminates processes can never reach one it did not
// start (another program's, or a developer's own).
void ConfineSnapshotsToOwnProcesses(bool on);

}  // namespace kovrin::platform
