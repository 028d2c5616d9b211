#include "platform/posix/descriptor_path.h"

#include <unistd.h>

#include <cstdio>

namespace kovrin::platform::posix {

bool DescriptorPath(int fd, std::string& path) {
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(self, buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      path = std::move(buffer);
      return !path.empty() && path.front() == '/';  // not "anon_inode:..." nor a socket
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string LastName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace kovrin::platform::posix
