#pragma once

#include <string_view>

#include "platform/process.h"

namespace kovrin {

// True when a process's executable text names the wanted program: its file-name part
// (everything after the last backslash or colon) or else the whole text equals
// wanted, the letters a to z read as A to Z on both sides and every other byte
// compared exactly. An empty text names nothing: it stands for a name not known.
bool ExecutableNameMatches(std::string_view exeText, std::string_view wanted);

// True when a listed process runs the wanted program: a Windows executable text by
// ExecutableNameMatches; a native program's file name (elsewhere than on Windows, where
// backslashes and colons are plain characters) only as a whole, folded the same way.
bool ProcessMatches(const platform::ProcessEntry& process, std::string_view wanted);

}  // namespace kovrin
