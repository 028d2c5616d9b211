#include "platform/current_folder.h"

#include <windows.h>

#include "platform/sized_text.h"

namespace kovrin::platform {

ErrorCode CurrentFolder(std::string& folder) {
  return ReadSizedText(
      [](char* buffer, std::uint32_t size, std::uint32_t& result) -> ErrorCode {
        result = ::GetCurrentDirectoryA(size, buffer);
        return result == 0 ? ErrorCode(::GetLastError()) : kSuccess;
      },
      kMaxPath, folder);
}

ErrorCode EnterFolder(const std::string& folder) {
  return ::SetCurrentDirectoryA(folder.c_str()) ? kSuccess : ErrorCode(::GetLastError());
}

}  // namespace kovrin::platform
