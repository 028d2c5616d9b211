#include <windows.h>

#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/win32/piped_start.h"

namespace kovrin::test {

namespace {

HANDLE H(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

std::string ProgramPath() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

ChildProcess::ChildProcess(const std::string& path, const std::string& firstArgument,
                           const std::vector<std::string>& more) {
  std::string commandLine = "\"" + (firstArgument.empty() ? path : firstArgument) + "\"";
  for (const std::string& argument : more) commandLine += " \"" + argument + "\"";
  // Started directly, not through a shell, so that the snapshot shows the copy's name.
  PipedStart how;
  how.input = PipedStart::Input::Pipe;
  how.errorOnOutput = true;
  PipedChild child = StartPiped(path, std::move(commandLine), how);
  if (child.input != nullptr) input_ = reinterpret_cast<std::intptr_t>(child.input);
  if (child.started) {
    ::CloseHandle(child.info.hThread);
    process_ = reinterpret_cast<std::intptr_t>(child.info.hProcess);
    id_ = child.info.dwProcessId;
    char ready = 0;
    DWORD got = 0;
    started_ = ::ReadFile(child.out, &ready, 1, &got, nullptr) && got == 1 && ready == 'r';
    if (!started_) Stop();
  }
  CloseNow(child.out);
}

ChildProcess::~ChildProcess() {
  if (process_ != -1) {
    Stop();
    ::CloseHandle(H(process_));
  }
  if (input_ != -1) ::CloseHandle(H(input_));
}

void ChildProcess::Stop() {
  if (ended_) return;
  // The gentle way first: the sleeper ends when its input closes.
  if (input_ != -1) {
    ::CloseHandle(H(input_));
    input_ = -1;
  }
  if (!WaitEnded(std::chrono::seconds(10))) {
    ::TerminateProcess(H(process_), 1);
    WaitEnded(std::chrono::seconds(10));
  }
}

bool ChildProcess::WaitEnded(std::chrono::milliseconds timeout) {
  if (ended_ || process_ == -1) return true;
  if (::WaitForSingleObject(H(process_), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  ::GetExitCodeProcess(H(process_), &code);
  status_ = static_cast<int>(code);
  ended_ = true;
  return true;
}

bool ChildProcess::Terminated() const { return ended_ && status_ == 0; }

}  // namespace kovrin::test
