#pragma once
// What every backend of the change watch does with what the system told it. Only the
// platform layer includes this header.

#include <vector>

#include "platform/change_watch.h"

namespace kovrin::platform {

// True when filter lets the watch into every folder on folder's path, the outermost
// first: a folder below one it passed over is passed over too.
bool EntersEvery(const FolderFilter& filter, const RelativePath& folder);

// Adds a change to the list, unless it repeats the one before it: a page written in
// several rounds, or merged events, need one look.
void AddChange(std::vector<Change>& changes, ChangeKind kind, RelativePath path, ErrorCode code = kSuccess,
               ChangeWriter writer = {});

}  // namespace kovrin::platform
