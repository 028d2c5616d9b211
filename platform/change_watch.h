#pragma once
// Change notifications for the folders below one root: what a watch needs to look at a
// page again the moment it is written. Linux watches each folder with inotify, or, for
// root, whole file systems with fanotify; Windows watches the root's subtree with
// ReadDirectoryChangesW. Every call returns a Windows system error code (0 on success)
// and never throws.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/folder.h"

namespace kovrin::platform {

// A place below the watched root by its names, outermost first; empty for the root. The
// names are those of the folders themselves, never resolved through a link.
using RelativePath = std::vector<std::string>;

enum class ChangeKind {
  // A file closed after writing. Windows does not tell a close: there it is a file
  // created or written, which its writer may still hold open (see RetryWhileShared).
  FileWritten,
  // A file renamed or moved to this name.
  FileMovedIn,
  // A folder created or moved in. Its watch, and that of every folder below it, is in
  // place already: walk it now, for what was written before the watch began.
  FolderAdded,
  // A folder below the root that cannot be watched (code says why, unreadable say): what
  // is written in it is not reported.
  FolderNotWatched,
  // Changes were lost: rescan everything. The watches are whole again before it is told.
  Overflow,
  // The root was deleted, renamed or unmounted. The watch has ended: later waits fail
  // with kPathNotFound.
  RootGone,
  // A file's owner, mode or times changed: a page that could not be opened before may
  // be opened now.
  FileAttributes,
};

// Who wrote a file, where the system tells (fanotify): the process, read the moment
// the change was taken, since it may end at any time.
struct ChangeWriter {
  std::int64_t pid = 0;  // 0: the system does not tell
  bool gone = false;     // it had ended before it could be named
  std::string name;      // its command name (comm)
  std::int64_t uid = -1;
  std::string user;  // the name of uid, or "" when it has none
};

struct Change {
  ChangeKind kind = ChangeKind::FileWritten;
  RelativePath path;
  ErrorCode code = kSuccess;  // FolderNotWatched only
  ChangeWriter writer;        // FileWritten, FileMovedIn, FileAttributes
};

enum class WatchBackend {
  None,  // not started
  Inotify,
  Fanotify,
  ReadDirectoryChanges,
};

// "inotify", "fanotify", "ReadDirectoryChangesW", "none".
const char* BackendName(WatchBackend backend);

// Whether the watch goes into a folder below the root (never asked of the root): the
// caller's selection rules. Links are never followed, whatever it says.
using FolderFilter = std::function<bool(const RelativePath& folder)>;

// The walk's own rule: a folder whose name begins with a period is passed over with
// everything below it.
bool OutsidePeriodFolders(const RelativePath& folder);

struct WatchOptions {
  // Empty: OutsidePeriodFolders.
  FolderFilter enter;
  // Linux: watch the root's whole file system with fanotify where the system allows it
  // (root), so that no folder needs a watch of its own; inotify otherwise.
  bool wholeFileSystem = true;
};

class ChangeWatch {
 public:
  ChangeWatch();
  ~ChangeWatch();
  // Fixed in place: a signal handler may hold its address to stop it.
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // Watches root (itself taken as named, a link included) and every folder below it
  // that options.enter lets in, never through a link. A limit of the system reached
  // fails the whole start with kNotEnoughQuota, whose text (SystemErrorText, on this
  // thread) names the limit and how to raise it: no folder is left quietly unwatched.
  ErrorCode Start(const std::string& root, const WatchOptions& options = {});

  // Appends the changes that came since the last call, waiting for at least one up to
  // timeoutMs (-1: without limit; 0: only what is there). Sleeps in the system until
  // something happens: no polling. Fails with kOperationAborted once Stop was called,
  // kNotEnoughQuota when a new folder could not be watched for a limit (the watch
  // cannot go on), kPathNotFound after RootGone.
  ErrorCode Wait(std::vector<Change>& changes, std::int32_t timeoutMs = -1);

  // Ends the wait under way and every later one. Safe in a signal handler and from any
  // thread.
  void Stop() noexcept;

  // The identity of the folder the watch began on. Start opens root by its name: a
  // caller that holds the folder already compares the two, so that a folder put in
  // its place in between is never the one watched. kInvalidParameter before Start.
  ErrorCode Identity(FolderIdentity& identity) const;

  WatchBackend Backend() const;
  // The watches the system holds for this one: a folder each under inotify; one per
  // file system and one on the root under fanotify; on Windows the root and its parent.
  std::size_t Watches() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A page that its writer still holds open cannot be opened without sharing on Windows
// (kSharingViolation), nor on Linux one under another program's lease, which the open
// does not wait for (the lease is being broken meanwhile). Calls attempt until
// it returns anything else, pausing between tries (10 ms, doubling up to 200 ms), for
// at most totalMs in all; returns its last result.
ErrorCode RetryWhileShared(const std::function<ErrorCode()>& attempt, std::uint32_t totalMs = 2000);

}  // namespace kovrin::platform
