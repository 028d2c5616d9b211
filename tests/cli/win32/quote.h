#pragma once
// A command line for CreateProcess, built from separate arguments.

#include <string>

namespace kovrin::test {

// One argument as the C runtime's parser reads it back: quoted, with backslashes
// doubled only where a quote follows them.
std::string QuoteArgument(const std::string& arg);

}  // namespace kovrin::test
