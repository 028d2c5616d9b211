#include "platform/remove_file.h"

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

}  // namespace kovrin::platform
