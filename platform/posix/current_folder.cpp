#include "platform/current_folder.h"

#include <unistd.h>

#include <cerrno>

#include "platform/posix/errno_map.h"

namespace kovrin::platform {

ErrorCode CurrentFolder(std::string& folder) {
  // Grown until the path fits: a deep folder may pass any fixed size.
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(buffer.find('\0'));
      folder = std::move(buffer);
      return kSuccess;
    }
    if (errno != ERANGE) return posix::FromErrno(errno);
    buffer.assign(buffer.size() * 2, '\0');
  }
}

ErrorCode EnterFolder(const std::string& folder) {
  return ::chdir(folder.c_str()) == 0 ? kSuccess : posix::FromErrno(errno);
}

}  // namespace kovrin::platform
