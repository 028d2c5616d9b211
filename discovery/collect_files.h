#pragma once

#include <string>
#include <vector>

namespace kovrin {

// Appends to target the path of every file matching mask (Windows wildcard rules,
// case ignored) in directory and every directory below it, in pre-order: a folder's
// matching files in the order the system lists them, then each subfolder in that
// order. Hidden and system entries count; folders whose names begin with a period are
// passed over with everything below them, and folder links are never followed. A
// folder that cannot be searched contributes nothing. The separator is appended to
// directory when it does not end in one.
//
// Raises EInOutError for an empty directory text, EOutOfMemory when memory runs out;
// what was appended before stays in target.
void CollectFiles(std::vector<std::string>& target, std::string directory, const std::string& mask);

}  // namespace kovrin
