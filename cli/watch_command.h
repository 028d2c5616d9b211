#pragma once
// kovrin-cli watch: the whole scan or repair of every PATH, then the watch until stopped,
// one journal and one summary for the session.

#include <cstdio>

#include "cli/command_line.h"

namespace kovrin::cli {

// Runs the watch the options describe; returns the exit code over the whole session.
int RunWatchCommand(const Options& options, std::FILE* out, std::FILE* err);

}  // namespace kovrin::cli
