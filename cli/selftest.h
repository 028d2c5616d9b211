#pragma once
// A check a user runs to trust the program on their own machine.

#include <cstdio>

namespace kovrin::cli {

// Builds a small infected site in a temporary folder, scans it, repairs it twice (the
// first time with a journal), undoes the repair twice from the journal, checks every
// byte after each run, removes the site again, and prints one line per
// check to out. The exit code: 0 only when every check passed.
int RunSelftest(std::FILE* out);

}  // namespace kovrin::cli
