#include "platform/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "platform/posix/descriptor.h"
#include "platform/posix/errno_map.h"

extern char** environ;

namespace kovrin::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The environment of this process with run's facts set over it.
std::vector<std::string> Environment(const ProgramRun& run) {
  std::set<std::string> given;
  std::vector<std::string> entries;
  for (const auto& [name, value] : run.environment) {
    given.insert(name);
    entries.push_back(name + "=" + value);
  }
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr || given.count(std::string(static_cast<const char*>(*entry), equals)) == 0)
      entries.emplace_back(*entry);
  }
  return entries;
}

// Waits up to ms for the child to end; true with its status when it did.
bool WaitFor(pid_t pid, int pidfd, std::int64_t ms, int& status) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return true;  // nothing to wait for: gone
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 1000)));
    } else {
      // A kernel without pidfd (before 5.3): a short sleep between looks.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(left, 20)));
    }
  }
}

}  // namespace

ProgramOutcome RunProgram(const ProgramRun& run) {
  ProgramOutcome outcome;
  std::vector<std::string> environment = Environment(run);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = run.program;
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, 2, 1);
  // A group of its own: a limit ends what it started too, and a Ctrl+C meant for this
  // program does not reach it. The signals this program ignores or catches are the
  // program's own again (SIGPIPE is ignored here).
  sigset_t defaults, none;
  ::sigemptyset(&defaults);
  for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaddset(&defaults, signal);
  ::sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    outcome.error = posix::FromErrno(failed);
    return outcome;
  }
  const posix::Descriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  int status = 0;
  if (!WaitFor(pid, pidfd.Get(), run.timeLimitMs, status)) {
    // Asked to end first, then made to.
    ::kill(-pid, SIGTERM);
    if (!WaitFor(pid, pidfd.Get(), 2000, status)) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    outcome.end = ProgramEnd::TimedOut;
    return outcome;
  }
  if (WIFEXITED(status)) {
    outcome.end = ProgramEnd::Exited;
    outcome.code = WEXITSTATUS(status);
  } else {
    outcome.end = ProgramEnd::Signalled;
    outcome.code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return outcome;
}

}  // namespace kovrin::platform
