#pragma once
// The test seam. Fault injection: makes chosen platform calls fail with a chosen
// code, or runs a test's action just before a call (to shrink a file mid-search,
// say). Failures such as a read error in the middle of a file cannot be caused from
// outside, and tests run as root, where permission bits do not stop an open.
// Unused, the seam costs one test of a flag per call. And the confinement of process
// snapshots to the test's own processes.

#include <functional>

#include "platform/error.h"

namespace kovrin::platform {

enum class Op {
  OpenRead,
  OpenReadWrite,
  Length,
  Read,
  Write,
  Flush,
  Position,
  Seek,
  SetEnd,
  Close,
  WindowsDirectory,
  Delete,
  ProcessSnapshot,
  EndProcess,
  FindFirst,
  FindNext,
  WatchStart,  // before a change watch opens its root by name
};

namespace fault {

// Called before each platform call while set; a non-zero result makes the call
// fail with that code without reaching the operating system.
using Hook = std::function<ErrorCode(Op)>;

// Given as the code for the Windows directory, makes the call succeed with an empty
// text, as a system would that reports neither a directory nor an error.
inline constexpr ErrorCode kEmptySuccess = 0xFFFFFFFFu;

void SetHook(Hook hook);
// Makes the nth next call of op (1 = the very next) fail with code.
void FailNth(Op op, ErrorCode code, int nth = 1);
// Removes the hook and every pending failure.
void Clear();

// Clears the seam when a test scope ends, however it ends.
struct Scope {
  Scope() = default;
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  ~Scope() { Clear(); }
};

namespace detail {
extern bool armed;
ErrorCode Consult(Op op);
}  // namespace detail

// For the backends: the code to fail with, or 0 to go on.
inline ErrorCode Injected(Op op) { return detail::armed ? detail::Consult(op) : kSuccess; }

// While on, process snapshots list only this process and the processes it started
// itself, so that a test that terminates processes can never reach one it did not
// start (another program's, or a developer's own). Every test program turns it on.
void ConfineSnapshotsToOwnProcesses(bool on);
// For the backends.
bool SnapshotsConfined();

}  // namespace fault
}  // namespace kovrin::platform
