#pragma once
// Runs kovrin-cli as a user would: a child process with arguments, its two outputs
// collected, its exit code kept.

#include <string>
#include <vector>

namespace kovrin::test {

struct ProgramRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// The console program, built next to the test programs' folder.
std::string CliPath();

// A copy of it that any user may run, for tests that run it as another user: the build
// folder may be closed to them (a clone in a private temporary folder). Made once, in
// a temporary folder removed when the tests end.
std::string CliPathForOthers();

// Runs program with args, no shell in between, with an empty standard input, in folder
// ("": this process's current folder); returns when it has ended.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder = "");

inline ProgramRun RunCli(const std::vector<std::string>& args) { return RunProgram(CliPath(), args); }
inline ProgramRun RunCliIn(const std::string& folder, const std::vector<std::string>& args) {
  return RunProgram(CliPath(), args, folder);
}

// Standard output's lines, without their line ends ("\r\n" on Windows).
std::vector<std::string> Lines(const std::string& text);

}  // namespace kovrin::test
