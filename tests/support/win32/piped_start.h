#pragma once
// A child process started with its standard streams on pipes: what the tests that run
// a program and read what it writes share.

#include <windows.h>

#include <string>

namespace kovrin::test {

struct PipedStart {
  // Standard input: an empty one (NUL), or a pipe whose write end the caller keeps.
  enum class Input { Empty, Pipe };
  Input input = Input::Empty;
  // Standard error on the output's pipe rather than on one of its own.
  bool errorOnOutput = false;
  DWORD flags = CREATE_NO_WINDOW;  // CreateProcess's creation flags
  std::string folder;              // its current folder; "" for this process's
};

// The parent's ends of the pipes, null where there is none; the caller closes what
// it got. Each handle the child inherits is made inheritable for this one start, so
// that no other child keeps a copy of this one's pipes open.
struct PipedChild {
  bool started = false;
  PROCESS_INFORMATION info{};
  HANDLE input = nullptr;  // write end of standard input (Input::Pipe)
  HANDLE out = nullptr;    // read end of standard output
  HANDLE err = nullptr;    // read end of standard error (unless errorOnOutput)
};

// Starts program with commandLine (its first word included). Even when the start
// fails, the pipes made are handed back for the caller to close.
PipedChild StartPiped(const std::string& program, std::string commandLine, const PipedStart& how);

// Closes a handle the child's start handed back and sets it to null.
void CloseNow(HANDLE& handle);

}  // namespace kovrin::test
