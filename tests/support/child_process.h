#pragma once
// Real processes for the tests: the sleeper helper (tests/helpers/sleeper.cpp) started
// from a copy under any name, watched and ended by the test.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kovrin::test {

// This test program's own executable.
std::string ProgramPath();
// The file-name part of ProgramPath(): the name the process snapshot shows for it.
std::string ProgramName();
// The sleeper, built next to the test programs.
std::string SleeperPath();
// The race tests' attacker (tests/helpers/swapper.cpp), or "" where it is not built.
std::string SwapperPath();
// The program that runs another as on a kernel without openat2
// (tests/helpers/without_openat2.cpp), or "" where it is not built.
std::string WithoutOpenat2Path();
// The holder of a lease on a page (tests/helpers/lease_holder.cpp), or "" where it is
// not built.
std::string LeaseHolderPath();
// Copies the sleeper to folder/name (creating folder) and returns the copy's path.
// Each name wants its own folder where names differ only in case.
std::string CopySleeper(const std::filesystem::path& folder, const std::string& name);

class ChildProcess {
 public:
  // Starts the program and returns once it runs under its name: it has reported in.
  // The first argument of its command line is firstArgument, or path when empty; more
  // arguments follow it (setpriv and the program it starts under another user, say).
  explicit ChildProcess(const std::string& path, const std::string& firstArgument = {},
                        const std::vector<std::string>& more = {});
  // Ends the process if it still runs, and waits for it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return started_; }
  std::uint32_t Id() const { return id_; }

  // True once the process has ended, waiting up to timeout for it.
  bool WaitEnded(std::chrono::milliseconds timeout);
  bool Running() { return !WaitEnded(std::chrono::milliseconds(0)); }
  // True when it ended by a termination (exit code 0 on Windows, SIGKILL elsewhere),
  // not of its own accord. Only meaningful once WaitEnded is true.
  bool Terminated() const;

 private:
  void Stop();

  bool started_ = false;
  std::uint32_t id_ = 0;
  std::intptr_t process_ = -1;  // a process handle on Windows, the id elsewhere
  std::intptr_t input_ = -1;    // the write end of its input
  bool ended_ = false;
  int status_ = 0;  // exit code on Windows, wait status elsewhere
};

}  // namespace kovrin::test
