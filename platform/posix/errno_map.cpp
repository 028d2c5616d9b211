#include "platform/posix/errno_map.h"

#include <cerrno>

namespace kovrin::platform::posix {

ErrorCode FromErrno(int error) {
  switch (error) {
    case 0: return kSuccess;
    case ENOENT: return kFileNotFound;
    case ENOTDIR:
    case ELOOP: return kPathNotFound;
    case ENAMETOOLONG: return kFilenameTooLong;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kAccessDenied;
    case ENOMEM: return kNotEnoughMemory;
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK: return kSharingViolation;
    case EINVAL: return kInvalidParameter;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    case EFBIG:
    case EOVERFLOW: return kFileTooLarge;
    case EIO: return kIoDevice;
    default: return kGenFailure;
  }
}

}  // namespace kovrin::platform::posix
