#include <windows.h>

#include <io.h>

#include "cli/terminal.h"

namespace kovrin::cli {

namespace {

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

// A console handle, not merely a character device: the NUL device is one too.
bool IsTerminal(std::FILE* stream) { return IsConsole(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)))); }

const char* SystemHelpSwitch() { return "/?"; }

ConsoleSession::ConsoleSession() {
  if (::GetACP() != CP_UTF8 || !IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE))) return;
  previousCodePage_ = ::GetConsoleOutputCP();
  if (previousCodePage_ == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8)) previousCodePage_ = 0;
}

ConsoleSession::~ConsoleSession() {
  if (previousCodePage_ != 0) ::SetConsoleOutputCP(previousCodePage_);
}

}  // namespace kovrin::cli
