#pragma once
// The two Linux notifications behind ChangeWatch: inotify, a watch per folder, for any
// user; fanotify, a mark per file system, for root.

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/change_watch.h"
#include "platform/posix/descriptor.h"

namespace kovrin::platform::posix {

class ChangeSource {
 public:
  virtual ~ChangeSource() = default;
  // Readable when the system has something to tell.
  virtual int Fd() const = 0;
  // Takes, without waiting, all the system holds and appends what the caller needs of
  // it. A failure leaves the watch unable to go on.
  virtual ErrorCode Drain(std::vector<Change>& changes) = 0;
  virtual WatchBackend Backend() const = 0;
  virtual std::size_t Watches() const = 0;
};

// root is the watched folder, open for reading; notWatched receives the folders that
// could not be watched (FolderNotWatched), to be told with the first changes.
// StartFanotify leaves source empty and root untouched when the system does not allow
// fanotify here (not root, no support for reporting names, a file system without file
// handles), so that the caller can fall back to inotify.
ErrorCode StartFanotify(Descriptor& root, const FolderFilter& enter, std::unique_ptr<ChangeSource>& source,
                        std::vector<Change>& notWatched);
ErrorCode StartInotify(Descriptor& root, const FolderFilter& enter, std::unique_ptr<ChangeSource>& source,
                       std::vector<Change>& notWatched);

}  // namespace kovrin::platform::posix
