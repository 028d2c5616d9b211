#include "platform/windows_dir.h"

#include <windows.h>

#include "platform/fault.h"
#include "platform/sized_text.h"

namespace kovrin::platform {

const char* WindowsDirectoryOrigin() { return "the system's Windows folder"; }

ErrorCode WindowsDirectory(std::string& directory) {
  if (ErrorCode code = fault::Injected(Op::WindowsDirectory)) {
    if (code != fault::kEmptySuccess) return code;
    directory.clear();
    return kSuccess;
  }
  // A directory longer than MAX_PATH is asked for again with the size the system
  // names, rather than used cut or treated as a failure.
  return ReadSizedText(
      [](char* buffer, std::uint32_t size, std::uint32_t& result) -> ErrorCode {
        result = ::GetWindowsDirectoryA(buffer, size);
        return result == 0 ? ErrorCode(::GetLastError()) : kSuccess;
      },
      kMaxPath, directory);
}

}  // namespace kovrin::platform
