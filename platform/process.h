#pragma once
// The running processes: a snapshot of them and their termination.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"

namespace kovrin::platform {

struct ProcessEntry {
  std::uint32_t id = 0;
  // The name of the program the process runs, or "" when it cannot be told. On
  // Windows szExeFile up to its first NUL: a bare name or a full path. Elsewhere, for
  // a Windows program under Wine the file name of its Windows executable; for any
  // other process the file name of its executable, complete (not the kernel's
  // 15-character cut).
  std::string exeFile;
  // True when exeFile is a Windows executable text, in which a backslash or a colon
  // ends a folder or a drive (on Windows, and for a program under Wine). False for a
  // native program elsewhere, whose file name may hold both.
  bool windowsText = true;
};

// A snapshot of the running processes (the Toolhelp snapshot on Windows, looked up in
// kernel32 when first needed; /proc elsewhere). A failed snapshot, or a system
// without one, lists nothing and returns its error code.
ErrorCode ListProcesses(std::vector<ProcessEntry>& processes);

// Terminates a process that a snapshot listed (exit code 0 where the system takes
// one). On Windows by its id, as the snapshot gave it. Elsewhere only while it is
// still the program listed: a process that ended since, whose id another process may
// have taken, is left alone with kInvalidParameter, as Windows answers for an id that
// names no process.
ErrorCode EndProcess(const ProcessEntry& process);

std::uint32_t CurrentProcessId();

// The name of the user with this id (a uid on POSIX), or "" when it has none or the
// system has no such ids.
std::string UserName(std::int64_t uid);

}  // namespace kovrin::platform
