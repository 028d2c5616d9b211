#pragma once
// kovrin-cli as a child process on Windows, and the console events that stop it as a
// console would: for the tests of runs stopped from outside and of the watch.

#include <windows.h>

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/run_program.h"
#include "platform/win32/argument_quote.h"
#include "support/win32/piped_start.h"

namespace kovrin::test {

// kovrin-cli started with its standard output and error on pipes; standard error is
// read on a thread of its own.
class Child {
 public:
  Child(const std::vector<std::string>& args, DWORD flags) {
    const std::string program = CliPath();
    std::string commandLine = platform::QuotedArgument(program);
    for (const std::string& arg : args) commandLine.append(" ").append(platform::QuotedArgument(arg));
    PipedStart how;
    how.flags = flags;
    const PipedChild child = StartPiped(program, std::move(commandLine), how);
    out_ = child.out;
    err_ = child.err;
    started_ = child.started;
    info_ = child.info;
    errReader_ = std::thread([this] {
      char buffer[4096];
      DWORD got = 0;
      while (::ReadFile(err_, buffer, sizeof buffer, &got, nullptr) && got > 0) err.append(buffer, got);
    });
  }
  ~Child() {
    CloseOut();
    if (errReader_.joinable()) errReader_.join();
    if (err_ != nullptr) ::CloseHandle(err_);
    if (started_) {
      ::CloseHandle(info_.hThread);
      ::CloseHandle(info_.hProcess);
    }
  }

  bool Started() const { return started_; }
  // Ends it at once, for a test that gives up on it.
  void Terminate() {
    if (started_ && !Ended()) ::TerminateProcess(info_.hProcess, 1);
  }
  DWORD Id() const { return info_.dwProcessId; }
  bool Ended() const { return ::WaitForSingleObject(info_.hProcess, 0) == WAIT_OBJECT_0; }

  // Reads standard output to its end (on a thread of the caller's); out is whole once
  // it returns, OutSoFar meanwhile.
  void ReadAllOut() {
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(out_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      std::lock_guard lock(outMutex_);
      out.append(buffer, got);
    }
  }

  std::string OutSoFar() {
    std::lock_guard lock(outMutex_);
    return out;
  }

  // Reads standard output until it holds count lines (or ends), then closes the pipe.
  void ReadLinesAndClose(int count) {
    char c = 0;
    DWORD got = 0;
    for (int lines = 0; lines < count && ::ReadFile(out_, &c, 1, &got, nullptr) && got == 1;) {
      out += c;
      lines += c == '\n';
    }
    CloseOut();
  }

  // Waits for the end (at most a minute); the exit code.
  DWORD Wait() {
    ::WaitForSingleObject(info_.hProcess, 60000);
    if (errReader_.joinable()) errReader_.join();
    DWORD code = STILL_ACTIVE;
    ::GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }

  std::string out, err;

 private:
  void CloseOut() {
    if (out_ != nullptr) ::CloseHandle(out_);
    out_ = nullptr;
  }

  HANDLE out_ = nullptr, err_ = nullptr;
  std::mutex outMutex_;
  PROCESS_INFORMATION info_{};
  bool started_ = false;
  std::thread errReader_;
};

// Sends the events to the child: Ctrl+Break through the console, to the child's group,
// where the system can; else as the console would (a thread at kernelbase's
// CtrlRoutine in the child). Says how, for the test's record.
std::string SendConsoleEvents(const Child& child, const std::vector<DWORD>& events);

}  // namespace kovrin::test
