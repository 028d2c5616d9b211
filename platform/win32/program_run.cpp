#include "platform/program_run.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace kovrin::platform {

namespace {

// Windows compares environment names without regard to case.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// The environment block of this process with run's facts set over it: NUL-separated
// NAME=value entries, a second NUL at the end.
std::string EnvironmentBlock(const ProgramRun& run) {
  std::set<std::string> given;
  std::string block;
  for (const auto& [name, value] : run.environment) {
    given.insert(Upper(name));
    block += name + "=" + value;
    block.push_back('\0');
  }
  if (char* own = ::GetEnvironmentStringsA()) {
    for (const char* entry = own; *entry != '\0'; entry += std::strlen(entry) + 1) {
      // Names that begin with '=' are the drives' current folders, kept as they are.
      const char* equals = std::strchr(entry + 1, '=');
      if (equals != nullptr && given.count(Upper(std::string(entry, equals))) > 0) continue;
      block += entry;
      block.push_back('\0');
    }
    ::FreeEnvironmentStringsA(own);
  }
  block.push_back('\0');
  return block;
}

// The program's name as the first word of its command line, quoted as the C library
// reads it back.
std::string CommandLine(const std::string& program) {
  std::string quoted = "\"";
  for (const char c : program) {
    if (c != '"') quoted.push_back(c);
  }
  return quoted + "\"";
}

HANDLE Inheritable(HANDLE handle) {
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

}  // namespace

ProgramOutcome RunProgram(const ProgramRun& run) {
  ProgramOutcome outcome;
  std::string environment = EnvironmentBlock(run);
  std::string commandLine = CommandLine(run.program);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE input =
      ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE output = Inheritable(::GetStdHandle(STD_ERROR_HANDLE));
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = output;
  // A job holds what the program starts, so that a limit ends all of it.
  HANDLE job = ::CreateJobObjectA(nullptr, nullptr);
  PROCESS_INFORMATION process{};
  const BOOL started =
      ::CreateProcessA(run.program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED | CREATE_NO_WINDOW, environment.data(), nullptr, &startup, &process);
  const DWORD startError = started ? 0 : ::GetLastError();
  if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
  if (output != nullptr) ::CloseHandle(output);
  if (!started) {
    if (job != nullptr) ::CloseHandle(job);
    outcome.error = startError;
    return outcome;
  }
  if (job != nullptr) ::AssignProcessToJobObject(job, process.hProcess);
  ::ResumeThread(process.hThread);
  ::CloseHandle(process.hThread);
  if (::WaitForSingleObject(process.hProcess, run.timeLimitMs) == WAIT_TIMEOUT) {
    if (job != nullptr) ::TerminateJobObject(job, 1);
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, 5000);
    outcome.end = ProgramEnd::TimedOut;
  } else {
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    outcome.end = ProgramEnd::Exited;
    outcome.code = static_cast<int>(code);
  }
  ::CloseHandle(process.hProcess);
  if (job != nullptr) ::CloseHandle(job);
  return outcome;
}

}  // namespace kovrin::platform
