#pragma once
// Opens a file for reading or writing only once its kind is known to be a regular
// file's, so that a device or a pipe swapped in for a page is never opened for reading
// or writing at all (opening some devices has effects of its own). Only the POSIX
// backend includes this header.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/folder.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/file_stat.h"

namespace kovrin::platform::posix {

// Why a file of this kind is not opened for access: kReparsePointEncountered for a
// symbolic link, kDirectoryNotSupported, kCantAccessFile for a device, pipe or socket, kAccessDenied
// for a read-only file opened for writing; 0 for a regular file.
ErrorCode KindRefusal(const struct stat& st, int access);

// Why an open failed with error. An open here never waits: another program's lease
// on the file (which its owner may take without privilege) is told as the file being
// held, at once.
inline ErrorCode OpenFailure(int error) {
  if (error == EWOULDBLOCK) return ErrorCode(kSharingViolation, error, "held by another program (a lease on it)");
  return FromErrno(error);
}

// Opens fd for access through the descriptor path (O_PATH: it can tell the kind but
// not read) by the process's own entry for it under /proc, which leads to that very
// file whatever happened to its name since, without waiting. -1 with errno set when
// it cannot; ENOENT then means that /proc is not there.
int ReopenForAccess(int path, int access);

// True once /proc was found missing (a chroot or a container without it).
bool ProcMissing();
void NoteProcMissing();

// Opens for access (O_RDONLY or O_RDWR) what reach leads to. reach(flags, fd) opens
// the name with flags added to its own and must not follow a link where its caller
// forbids one. st receives the file's status, taken on the handle before any read.
template <typename Reach>
ErrorCode OpenChecked(const Reach& reach, int access, Descriptor& fd, struct stat& st) {
  if (!ProcMissing()) {
    Descriptor path;
    if (const ErrorCode code = reach(O_PATH, path)) return code;
    if (::fstat(path.Get(), &st) != 0) return FromErrno(errno);
    if (const ErrorCode code = KindRefusal(st, access)) return code;
    fd.Reset(ReopenForAccess(path.Get(), access));
    if (fd.Valid()) return kSuccess;
    if (errno != ENOENT) return OpenFailure(errno);
    NoteProcMissing();
  }
  // Without /proc the kind is checked right after the open, without blocking, before
  // anything is read: a pipe cannot hang the run and nothing is read from a device,
  // though a device swapped in at that very moment would have been opened.
  if (const ErrorCode code = reach(access | O_NONBLOCK | O_NOCTTY, fd)) return code;
  if (::fstat(fd.Get(), &st) != 0) return FromErrno(errno);
  if (const ErrorCode code = KindRefusal(st, access)) {
    fd.Reset();
    return code;
  }
  return kSuccess;
}

}  // namespace kovrin::platform::posix
