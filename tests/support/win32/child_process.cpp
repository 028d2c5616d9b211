#include <windows.h>

#include <vector>

#include "support/child_process.h"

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
  // Handles are made inheritable only for this one start, so that no other child
  // holds a copy of this one's input open and keeps it from seeing its end.
  HANDLE inputRead = nullptr, inputWrite = nullptr, outputRead = nullptr, outputWrite = nullptr;
  if (!::CreatePipe(&inputRead, &inputWrite, nullptr, 0)) return;
  if (!::CreatePipe(&outputRead, &outputWrite, nullptr, 0)) {
    ::CloseHandle(inputRead);
    ::CloseHandle(inputWrite);
    return;
  }
  ::SetHandleInformation(inputRead, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  ::SetHandleInformation(outputWrite, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inputRead;
  startup.hStdOutput = outputWrite;
  startup.hStdError = outputWrite;
  PROCESS_INFORMATION info{};
  std::string commandLine = "\"" + (firstArgument.empty() ? path : firstArgument) + "\"";
  for (const std::string& argument : more) commandLine += " \"" + argument + "\"";
  // Started directly, not through a shell, so that the snapshot shows the copy's name.
  const BOOL created = ::CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                        nullptr, nullptr, &startup, &info);
  ::CloseHandle(inputRead);
  ::CloseHandle(outputWrite);
  input_ = reinterpret_cast<std::intptr_t>(inputWrite);
  if (created) {
    ::CloseHandle(info.hThread);
    process_ = reinterpret_cast<std::intptr_t>(info.hProcess);
    id_ = info.dwProcessId;
    char ready = 0;
    DWORD got = 0;
    started_ = ::ReadFile(outputRead, &ready, 1, &got, nullptr) && got == 1 && ready == 'r';
    if (!started_) Stop();
  }
  ::CloseHandle(outputRead);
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
