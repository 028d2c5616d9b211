#include "support/win32/piped_start.h"

namespace kovrin::test {

void CloseNow(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  handle = nullptr;
}

PipedChild StartPiped(const std::string& program, std::string commandLine, const PipedStart& how) {
  PipedChild child;
  HANDLE inRead = nullptr, outWrite = nullptr, errWrite = nullptr;
  const auto closeChildEnds = [&] {
    CloseNow(inRead);
    CloseNow(outWrite);
    CloseNow(errWrite);
  };
  bool made = ::CreatePipe(&child.out, &outWrite, nullptr, 0) != 0;
  if (made && !how.errorOnOutput) made = ::CreatePipe(&child.err, &errWrite, nullptr, 0) != 0;
  if (made && how.input == PipedStart::Input::Pipe) {
    made = ::CreatePipe(&inRead, &child.input, nullptr, 0) != 0;
  } else if (made) {
    inRead = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    made = inRead != INVALID_HANDLE_VALUE;
  }
  if (!made) {
    closeChildEnds();
    return child;
  }
  const HANDLE errorEnd = how.errorOnOutput ? outWrite : errWrite;
  for (HANDLE handle : {inRead, outWrite, errorEnd}) {
    ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errorEnd;
  child.started = ::CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, how.flags, nullptr,
                                   how.folder.empty() ? nullptr : how.folder.c_str(), &startup, &child.info) != 0;
  closeChildEnds();
  return child;
}

}  // namespace kovrin::test
