#include "platform/posix/errno_map.h"

#include <cerrno>

namespace kovrin::platform::posix {

namespace {

ErrorCode Mapped(int error) {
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
    case EISDIR: return kAccessDenied;
    case EROFS: return kWriteProtect;  // what Windows says of a volume it cannot write
    case ENOMEM: return kNotEnoughMemory;
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK: return kSharingViolation;
    case EEXIST: return kFileExists;
    case EINVAL: return kInvalidParameter;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    case EFBIG:
    case EOVERFLOW: return kFileTooLarge;
    case EIO: return kIoDevice;
    default: return kGenFailure;
  }
}

}  // namespace

ErrorCode FromErrno(int error) { return Because(Mapped(error), error); }

ErrorCode Because(ErrorCode code, int error) { return code == kSuccess ? code : ErrorCode(code, error); }

ErrorCode Refusal(ErrorCode code, const char* words) { return code == kSuccess ? code : ErrorCode(code, 0, words); }

}  // namespace kovrin::platform::posix
