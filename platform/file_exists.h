#pragma once

#include <string>

namespace kovrin::platform {

// True only when path names an existing entry that is not a directory. The last
// component may hold '?' and '*': the first entry of the folder that matches it is
// the one tested, as the Windows directory search delivers it.
bool FileExists(const std::string& path);

}  // namespace kovrin::platform
