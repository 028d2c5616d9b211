#pragma once

#include <string_view>

namespace kovrin {

// True when a process's executable text names the wanted program: its file-name part
// (everything after the last backslash or colon) or else the whole text equals
// wanted, the letters a to z read as A to Z on both sides and every other byte
// compared exactly. An empty text names nothing: it stands for a name not known.
bool ExecutableNameMatches(std::string_view exeText, std::string_view wanted);

}  // namespace kovrin
