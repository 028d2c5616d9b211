#pragma once
// The commands behind the command line.

#include <cstdio>

#include "cli/command_line.h"

namespace kovrin::cli {

// Runs the command the options name, with its reports on out and the progress line on
// err; returns the exit code.
int RunCommand(const Options& options, std::FILE* out, std::FILE* err);

}  // namespace kovrin::cli
