#include "platform/system_message.h"

#include <windows.h>

#include "platform/error_text.h"

namespace kovrin::platform {

bool ErrorCodesAreNative() { return true; }

// The codes are the system's own numbers: their words are FormatMessage's.
std::string OsErrorText(int number) { return TrimSystemMessage(RawSystemMessage(static_cast<ErrorCode>(number))); }

std::string RawSystemMessage(ErrorCode code) {
  constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  char buffer[256];
  DWORD length = ::FormatMessageA(kFlags, nullptr, code, 0, buffer, sizeof buffer, nullptr);
  if (length > 0) return std::string(buffer, length);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
  // A message longer than the usual buffer: let the system size it.
  char* allocated = nullptr;
  length = ::FormatMessageA(kFlags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code, 0,
                            reinterpret_cast<char*>(&allocated), 0, nullptr);
  std::string text = allocated != nullptr ? std::string(allocated, length) : std::string();
  ::LocalFree(allocated);
  return text;
}

}  // namespace kovrin::platform
