#pragma once
// A folder held open. Named once, it is the start of every later open: the folders and
// files below it are reached from the handle, never by name again, and never through
// a symbolic link or a junction, so that nobody who can write below it (or next to
// it) can lead an open elsewhere by swapping a name for a link. Every call returns a
// Windows system error code (0 on success) and never throws; the handle closes itself.

#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/file.h"

namespace kovrin::platform {

// What tells one folder from another: its volume and its index there (device and
// inode on POSIX; volume serial number and file index on Windows).
struct FolderIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FolderIdentity&) const = default;
};

// Why an open below a held folder did not reach a file, where the system has no code
// of its own for it: the name itself is a link or junction (kReparsePointEncountered);
// a folder on the way is one (kStoppedOnSymlink); the name is a folder
// (kDirectoryNotSupported); it is a device, pipe or socket (kCantAccessFile).

// Which links below a held folder OpenLinked follows.
enum class LinkTrust {
  Any,     // wherever they lead: only reading follows them
  Placed,  // only where nobody but root or this user could have placed the link or
           // changed a folder on the way to what it leads to: a run that writes
};

class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Holds the folder at path. Links on the way to it, the last name included, are
  // followed: naming the folder was the caller's choice. With pin set, nobody can
  // rename or remove the folder while it is held, where the system can forbid that
  // (Windows); elsewhere pin changes nothing, and opens below stay with the folder
  // held, whatever its name becomes.
  ErrorCode Open(const std::string& path, bool pin = false);

  // Holds the folder at relative below this one: names separated by the system's
  // separator, no ".." and no link anywhere; "" holds this folder again, as a handle
  // of its own.
  ErrorCode OpenFolder(const std::string& relative, Folder& folder) const;

  // Opens the file at relative below this one for reading, sharing reading and writing
  // with others. Only a regular file is opened: its kind is checked before it can be
  // read, so that a device or a pipe swapped in is never read (kCantAccessFile,
  // kDirectoryNotSupported).
  ErrorCode OpenRead(const std::string& relative, File& file) const;
  // The same for reading and writing with no sharing (where the system has sharing);
  // a read-only file is refused with kAccessDenied, as Windows refuses it.
  ErrorCode OpenReadWrite(const std::string& relative, File& file) const;

  // Holds the folder that the link at relative below this one leads to, as a folder of
  // its own (what lies below it is then reached from it, never through a link again).
  // The link's folder is reached as OpenFolder reaches it. With LinkTrust::Placed, the
  // link and the folder holding it must belong to root or this user, that folder
  // writable by nobody else (but for a sticky folder), and so must every folder the
  // target passes through and every further link on the way; otherwise
  // kUntrustedMountPoint. Where the owners of links cannot be told (Windows), Placed
  // follows none.
  ErrorCode OpenLinked(const std::string& relative, LinkTrust trust, Folder& folder) const;

  // The held folder's identity, for a record that must later find the same folder.
  ErrorCode Identity(FolderIdentity& identity) const;

  // What the link at relative below this one holds, as it reads, for a report: the
  // link is read, never followed, and the folders above it are reached as OpenFolder
  // reaches them. Where links cannot be read so (Windows), kInvalidParameter.
  ErrorCode LinkTarget(const std::string& relative, std::string& target) const;

  bool IsOpen() const { return handle_ != kInvalid; }
  void Close();

 private:
  friend class FolderListing;
  static constexpr std::intptr_t kInvalid = -1;
  // OpenRead, or with write set OpenReadWrite.
  ErrorCode OpenFile(const std::string& relative, bool write, File& file) const;
  // Hands an open handle to file, with what the open learnt of it.
  static void Give(File& file, std::intptr_t handle, const FileIdentity& identity, bool mayHaveHoles);

  std::intptr_t handle_ = kInvalid;  // a HANDLE on Windows, a descriptor elsewhere
  // The name the system gives the held folder, where an open below it is checked to be
  // found by the system under this name and the path (Windows, where the open itself
  // cannot refuse a link on the way); empty elsewhere.
  std::wstring systemName_;
};

// An entry of a folder as the listing tells of it; nothing is opened to learn it.
struct FolderEntry {
  enum class Kind {
    Folder,
    File,
    Other,  // a device, pipe or socket, or a link that leads nowhere
  };
  std::string name;
  // The short (8.3) name Windows also matches a mask against; "" where there is none.
  std::string shortName;
  Kind kind = Kind::Other;  // for a link, the kind of what it leads to
  bool isLink = false;      // a symbolic link or a junction
};

// The entries of a held folder in the order the system lists them, "." and ".."
// left out. The listing reads through a handle of its own and closes it itself.
class FolderListing {
 public:
  FolderListing() = default;
  ~FolderListing();
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  // Starts listing folder (which stays held by the caller) and delivers its first
  // entry; kNoMoreFiles when it has none.
  ErrorCode First(const Folder& folder, FolderEntry& entry);
  // The next entry; kNoMoreFiles after the last.
  ErrorCode Next(FolderEntry& entry);
  void Close();

 private:
  void* state_ = nullptr;  // the backend's own
};

// Splits path into the folder to hold and the part below it. With a root, path must
// begin with root and go on below it; the root is the folder to hold. Without one, the
// whole path is checked: the folder to hold is where it starts (the root of the file
// system or of a drive or share, or the current folder, "" for a relative path). The
// part below has the system's separators, no "." and no empty names; false when path
// does not lie below, or climbs with "..".
bool SplitBelow(const std::string& root, const std::string& path, std::string& start, std::string& relative);

}  // namespace kovrin::platform
