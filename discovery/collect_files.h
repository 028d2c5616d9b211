#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace kovrin {

// Told after each folder's two searches, with the folder's matching files already
// appended to target: the folder (with its separator) and the code of a search that
// failed (0 when both ran, also when nothing matched). CollectFiles never reads
// target, so the caller may take the entries out of it here.
using FolderVisited = std::function<void(const std::string& folder, platform::ErrorCode code)>;

// Appends to target the path of every file matching mask (Windows wildcard rules,
// case ignored) in directory and every directory below it, in pre-order: a folder's
// matching files in the order the system lists them, then each subfolder in that
// order. Hidden and system entries count; folders whose names begin with a period are
// passed over with everything below them, and folder links are never followed. A
// folder that cannot be searched contributes nothing. The separator is appended to
// directory when it does not end in one.
//
// visited, when given, learns of every folder as the walk leaves it (a console reports
// the folders it could not search; the window passes none and says nothing of them).
//
// Raises EInOutError for an empty directory text, EOutOfMemory when memory runs out;
// what was appended before stays in target.
void CollectFiles(std::vector<std::string>& target, std::string directory, const std::string& mask,
                  const FolderVisited& visited = nullptr);

}  // namespace kovrin
