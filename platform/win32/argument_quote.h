#pragma once
// Windows command lines are one string that each program splits again: an argument
// must be written the way the C runtime's parser reads it back.

#include <string>

namespace kovrin::platform {

// arg quoted, backslashes doubled only where a quote follows them, so that the C
// runtime's parser reads back exactly arg.
std::string QuotedArgument(const std::string& arg);

}  // namespace kovrin::platform
