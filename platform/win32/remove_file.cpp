#include "platform/remove_file.h"

#include <windows.h>

#include "platform/fault.h"

namespace kovrin::platform {

ErrorCode RemoveFile(const std::string& path) {
  if (ErrorCode code = fault::Injected(Op::Delete)) return code;
  return ::DeleteFileA(path.c_str()) ? kSuccess : ::GetLastError();
}

}  // namespace kovrin::platform
