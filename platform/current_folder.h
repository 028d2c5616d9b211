#pragma once
// The process's current folder, where relative paths start: a journal records it so
// that undo reads the recorded paths from where the repair did.

#include <string>

#include "platform/error.h"

namespace kovrin::platform {

// The current folder as the system reports it, the whole path.
ErrorCode CurrentFolder(std::string& folder);

// Makes folder the current folder of the process.
ErrorCode EnterFolder(const std::string& folder);

}  // namespace kovrin::platform
