#include "platform/posix/errno_map.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/system_message.h"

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

}  // namespace

ErrorCode FromErrno(int error) {
  const ErrorCode code = Mapped(error);
  if (code != kGenFailure) {
    if (code != kSuccess) ForgetOsError();
    return code;
  }
  try {
    // The C library's text, taken thread-safely.
    KeepOsError(code, "errno " + std::to_string(error) + ": " + std::generic_category().message(error));
  } catch (...) {
    ForgetOsError();  // no memory for the words: the code alone must do
  }
  return code;
}

}  // namespace kovrin::platform::posix
