#include <windows.h>

#include <thread>
#include <utility>

#include "cli/run_program.h"
#include "platform/win32/argument_quote.h"
#include "support/win32/piped_start.h"

namespace kovrin::test {

namespace {

void Drain(HANDLE pipe, std::string& sink) {
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) sink.append(buffer, got);
}

}  // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder) {
  ProgramRun run;
  std::string commandLine = platform::QuotedArgument(program);
  for (const std::string& arg : args) commandLine.append(" ").append(platform::QuotedArgument(arg));
  PipedStart how;
  how.folder = folder;
  PipedChild child = StartPiped(program, std::move(commandLine), how);
  if (child.started) {
    std::thread errors([&] { Drain(child.err, run.err); });
    Drain(child.out, run.out);
    errors.join();
    ::WaitForSingleObject(child.info.hProcess, INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(child.info.hProcess, &code)) run.exitCode = static_cast<int>(code);
    ::CloseHandle(child.info.hThread);
    ::CloseHandle(child.info.hProcess);
  }
  CloseNow(child.out);
  CloseNow(child.err);
  return run;
}

}  // namespace kovrin::test
