#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>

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

// Services report to the Event Log here, not through their standard streams.
bool IsJournalStream(std::FILE*) { return false; }

// The write's own system code is kept in _doserrno: a pipe whose reader closed fails
// with ERROR_NO_DATA or ERROR_BROKEN_PIPE depending on when it closed.
bool ReaderClosed(int error) { return error == EPIPE || _doserrno == ERROR_NO_DATA || _doserrno == ERROR_BROKEN_PIPE; }

void BinaryOutput(std::FILE* stream) {
  std::fflush(stream);
  (void)_setmode(_fileno(stream), _O_BINARY);
}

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
