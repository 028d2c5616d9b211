#include "platform/remove_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fault.h"
#include "platform/posix/errno_map.h"

namespace kovrin::platform {

ErrorCode RemoveFile(const std::string& path) {
  if (ErrorCode code = fault::Injected(Op::Delete)) return code;
  // unlink refuses a directory (EISDIR or EPERM), both access denied to the caller.
  return ::unlink(path.c_str()) == 0 ? kSuccess : posix::FromErrno(errno);
}

ErrorCode RemoveFileInFolder(const std::string& folder, const std::string& name) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    const int error = errno;
    // A symbolic link is refused as no directory (ENOTDIR) or, to O_NOFOLLOW, as a link
    // (ELOOP); which one depends on the system.
    struct stat st {};
    if ((error == ENOTDIR || error == ELOOP) && ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return posix::Refusal(kReparsePointEncountered);
    }
    return posix::FromErrno(error);
  }
  // The seam is consulted with the folder held, so that a test can swap the folder
  // for a link right before the delete.
  ErrorCode code = fault::Injected(Op::Delete);
  if (code == kSuccess && ::unlinkat(dir, name.c_str(), 0) != 0) code = posix::FromErrno(errno);
  ::close(dir);
  return code;
}

}  // namespace kovrin::platform
