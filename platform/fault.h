#pragma once
// Fault injection for tests: makes chosen platform calls fail with a chosen code,
// or runs a test's action just before a call (to shrink a file mid-search, say).
// Failures such as a read error in the middle of a file cannot be caused from
// outside, and tests run as root, where permission bits do not stop an open.
// Unused, the seam costs one test of a flag per call.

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
};

namespace fault {

// Called before each platform call while set; a non-zero result makes the call
// fail with that code without reaching the operating system.
using Hook = std::function<ErrorCode(Op)>;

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

}  // namespace fault
}  // namespace kovrin::platform
