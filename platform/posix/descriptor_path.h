#pragma once
// Where an open file or folder is now, as the kernel names it (/proc/self/fd): the
// path of the object itself, whatever links led to it when it was opened.

#include <string>

namespace kovrin::platform::posix {

// False when /proc cannot tell (not mounted, fd not open).
bool DescriptorPath(int fd, std::string& path);

// The name that the folder at path has in its parent: its last component.
std::string LastName(const std::string& path);

}  // namespace kovrin::platform::posix
