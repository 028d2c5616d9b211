#pragma once
// One open file. Every call returns a Windows system error code (0 on success)
// and never throws; the handle closes itself when the object goes.

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace kovrin::platform {

struct Privacy;

// What tells one file from another, and one state of a file from a later one: the
// volume and index (device and inode), the size and the last write.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds on POSIX, 100 ns ticks on Windows
  std::uint32_t links = 0;    // names the file has (hard links)
  // The owner's user id where the system has one (POSIX); kNoOwner elsewhere.
  static constexpr std::int64_t kNoOwner = -1;
  std::int64_t owner = kNoOwner;

  bool SameFile(const FileIdentity& other) const { return volume == other.volume && index == other.index; }
  // The same file, and not written since: same size and last write.
  bool Unchanged(const FileIdentity& other) const {
    return SameFile(other) && size == other.size && modified == other.modified;
  }
};

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file for reading while others may go on reading and writing it.
  // A directory is refused with access denied, as Windows does, and so is a device or
  // a pipe, whose kind is told before it is opened for reading.
  ErrorCode OpenRead(const std::string& path);

  // Opens an existing file for reading and writing with no sharing: while it is open,
  // nobody else can open it (where the system enforces sharing, Windows). Refuses a
  // directory and a read-only file with access denied; the read-only check is made
  // here because root, and Wine running as root, would otherwise be let through.
  ErrorCode OpenReadWrite(const std::string& path);

  // Creates a new file for reading and writing, for its owner alone (0600; on Windows a
  // DACL that grants the user alone); fails when the name exists already, whatever it
  // is (a link included), so nothing is ever overwritten or led elsewhere.
  ErrorCode CreateNew(const std::string& path);

  // Opens an existing regular file for reading, and for writing too when write is set,
  // never through a link at its last name (kStoppedOnSymlink), and tells in privacy who
  // besides the running user could have written it or put it there. A file that is not
  // private is opened all the same: the caller decides. With write, the file is locked
  // as LockExclusive locks it; without, it is held shared, so that a file a run still
  // writes (locked) is refused with kSharingViolation either way.
  // (platform/private_files.h)
  ErrorCode OpenPrivate(const std::string& path, bool write, Privacy& privacy);

  // Keeps every other writer that locks (OpenPrivate for writing, LockExclusive) out of
  // this file while it stays open: they get kSharingViolation. On Windows an open for
  // writing that shares nothing does this already. Taken after another holder let go,
  // Identity and Length then tell the file as it is now that it is held, not as the
  // open found it.
  ErrorCode LockExclusive();

  bool IsOpen() const { return handle_ != kInvalid; }

  // What makes this file this file, and its state (size, last write, names). Where the
  // open learns it at no cost (POSIX), as it was when opened; elsewhere asked of the
  // handle when first wanted, since asking costs more than reading a small page there.
  ErrorCode Identity(FileIdentity& identity);

  // The length as the system reports it. The first call after an open, before any
  // other call on the handle, takes what the open was told a moment before.
  ErrorCode Length(std::int64_t& length);
  // Reads up to count bytes at the current position; fewer only at the end of the file.
  ErrorCode Read(void* buffer, std::uint32_t count, std::uint32_t& done);
  // Writes all count bytes at the current position, or fails.
  ErrorCode Write(const void* data, std::uint32_t count);
  ErrorCode Position(std::int64_t& position) const;
  // Sets the position, counted from the start of the file. A negative offset fails
  // and leaves the position where it was.
  ErrorCode Seek(std::int64_t offset);
  // Makes the file end at the current position (shortens it, or lengthens it when the
  // position lies past the end).
  ErrorCode SetEnd();
  // Writes what the system still holds of the file to its storage.
  ErrorCode Flush();
  ErrorCode Close();

  // For a file read once: what reading it brings into the system's memory is let go
  // when it is closed, unless some of it was in memory before (a program keeps it in
  // use), so that a run over a whole site does not push out what a server keeps in
  // memory. Called after the open, before the first read. Where the system cannot tell
  // or let go (Windows), nothing changes.
  void LeaveCacheAsFound();

  // Sparse files: holes read as NUL bytes without being stored. True when the file
  // may have holes, so that asking for its data ranges is worth a call: on POSIX when
  // the open saw fewer bytes stored than the length, elsewhere from its attributes.
  bool MayHaveHoles();
  // The range [data, end) of stored data that begins first at or after from; data is
  // the length when none is left. A system that cannot tell answers the whole rest of
  // the file. Moves the position: seek before the next read.
  ErrorCode NextDataRange(std::int64_t from, std::int64_t& data, std::int64_t& end);

 private:
  friend class Folder;  // opens files below a held folder
  static constexpr std::intptr_t kInvalid = -1;
  // Closes a handle of this backend's kind, first letting go of what the system keeps
  // of it in memory when letGoOfCache is set.
  static void Release(std::intptr_t handle, bool letGoOfCache);
  // Takes over an open handle; identity is what the open learnt of the file, if anything.
  void Adopt(std::intptr_t handle, const FileIdentity* identity, bool mayHaveHoles);
  // Each backend's own calls behind Length, Read, Write, Seek, SetEnd, NextDataRange and
  // Close. The public calls (file.cpp) answer Length with what the open was told, until
  // the handle is used for anything else.
  ErrorCode SystemLength(std::int64_t& length);
  ErrorCode SystemRead(void* buffer, std::uint32_t count, std::uint32_t& done);
  ErrorCode SystemWrite(const void* data, std::uint32_t count);
  ErrorCode SystemSeek(std::int64_t offset);
  ErrorCode SystemSetEnd();
  ErrorCode SystemNextDataRange(std::int64_t from, std::int64_t& data, std::int64_t& end);
  ErrorCode SystemClose();

  std::intptr_t handle_ = kInvalid;  // a HANDLE on Windows, a descriptor elsewhere
  FileIdentity identity_;
  bool knownIdentity_ = false;
  // The length as last known, or -1: saves asking the system again for what the open
  // already told, until this handle changes the file.
  std::int64_t knownLength_ = -1;
  bool mayHaveHoles_ = false;
  // LockExclusive found the file held by another since the open (POSIX).
  bool heldByAnother_ = false;
  // LeaveCacheAsFound found none of the file in memory: let go of it at the close.
  bool letGoOfCache_ = false;
};

// Writes a folder's own entries to storage, so that the name of a file just created
// in it survives a power loss as its data does ("" is the current folder). Windows
// keeps a new name with the file's metadata, which Flush on the file commits: there
// the call does nothing.
ErrorCode FlushFolder(const std::string& folder);

}  // namespace kovrin::platform
