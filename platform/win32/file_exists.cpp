#include "platform/file_exists.h"

#include <windows.h>

namespace kovrin::platform {

bool FileExists(const std::string& path) {
  // The directory search, not GetFileAttributesA: it takes wildcards in the name.
  WIN32_FIND_DATAA found{};
  HANDLE search = ::FindFirstFileA(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace kovrin::platform
