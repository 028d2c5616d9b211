#pragma once
// What the console needs of the terminal it runs in.

#include <cstdio>

namespace kovrin::cli {

// True when stream is a terminal (a console window on Windows), not a file or a pipe.
bool IsTerminal(std::FILE* stream);

// True when stream is a connection to journald (systemd names it in JOURNAL_STREAM
// for the standard streams of a service), where a line may carry its priority.
bool IsJournalStream(std::FILE* stream);

// True when the write to stream that just failed with errno error failed because its
// reader went away (`repair | more` left early). Windows says so by two system codes,
// which its C library does not always turn into EPIPE.
bool ReaderClosed(int error);

// Bytes written to stream go out as they are: Windows' C library would otherwise turn
// each line feed into CR LF. Elsewhere nothing to do.
void BinaryOutput(std::FILE* stream);

// The switch with which this system's own programs are asked for their help ("/?" on
// Windows), or nullptr where there is none beside --help.
const char* SystemHelpSwitch();

// For the length of the program: a Windows console shows the UTF-8 names the program
// writes (when the system runs it with UTF-8 as its code page); the console's own code
// page comes back at the end. Elsewhere nothing to do.
class ConsoleSession {
 public:
  ConsoleSession();
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

 private:
  [[maybe_unused]] unsigned previousCodePage_ = 0;  // Windows only
};

}  // namespace kovrin::cli
