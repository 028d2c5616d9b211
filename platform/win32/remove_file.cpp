#include "platform/remove_file.h"

#include <windows.h>

#include "platform/fault.h"

namespace kovrin::platform {

ErrorCode RemoveFile(const std::string& path) {
  if (ErrorCode code = fault::Injected(Op::Delete)) return code;
  return ::DeleteFileA(path.c_str()) ? kSuccess : ErrorCode(::GetLastError());
}

ErrorCode RemoveFileInFolder(const std::string& folder, const std::string& name) {
  // A junction or a symbolic link to a folder carries the reparse-point attribute;
  // Wine gives it to a Unix symbolic link to a folder as well.
  const DWORD attributes = ::GetFileAttributesA(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError();
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return kReparsePointEncountered;
  return RemoveFile(folder + '\\' + name);
}

}  // namespace kovrin::platform
