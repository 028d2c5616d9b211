#pragma once
// Runs a program the user named, and waits for it within a time limit: never through
// a shell, its input empty, its output and errors sent to this process's standard
// error (so that nothing mixes into a report on standard output), with facts added to
// its environment. A program that outlives its limit is ended with what it started.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace kovrin::platform {

struct ProgramRun {
  std::string program;  // a path to run as it is; no shell reads it
  // Set in the program's environment, over this process's own.
  std::vector<std::pair<std::string, std::string>> environment;
  std::uint32_t timeLimitMs = 30000;
};

enum class ProgramEnd {
  Exited,      // code is its exit code
  Signalled,   // code is the signal that ended it (POSIX)
  TimedOut,    // ended by this process after the time limit
  NotStarted,  // error says why
};

struct ProgramOutcome {
  ProgramEnd end = ProgramEnd::NotStarted;
  int code = 0;
  ErrorCode error = kSuccess;
};

ProgramOutcome RunProgram(const ProgramRun& run);

}  // namespace kovrin::platform
