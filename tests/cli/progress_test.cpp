// The progress line goes to standard error only when that is a terminal: here a
// pseudo-terminal, as an ssh session gives one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/run_program.h"
#include "support/infected_pages.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;
#endif

namespace kovrin::test {
namespace {

#ifndef _WIN32
struct TerminalRun {
  int exitCode = -1;
  std::string out;       // a pipe
  std::string terminal;  // what reached the terminal on standard error
};

TerminalRun RunWithTerminal(const std::vector<std::string>& args) {
  TerminalRun run;
  int master = -1, slave = -1, out[2];
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, slave, 2);
  ::posix_spawn_file_actions_addclose(&actions, slave);
  std::vector<std::string> words{CliPath()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, words[0].c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(slave);
  ::close(out[1]);
  // The terminal's end reads EIO once the child, its last user, has gone.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {master, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.terminal};
  int open = 2;
  while (spawned == 0 && open > 0 && ::poll(fds, 2, 10000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  ::close(out[0]);
  ::close(master);
  int status = 0;
  if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}
#endif

TEST(CliProgress, OnlyOnATerminal) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a pseudo-terminal, a POSIX device; on Windows the test is GetConsoleMode, false for "
                  "the pipes every other test here redirects to";
#else
  TempDir dir;
  for (int i = 0; i < 50; ++i) dir.Write(std::to_string(i) + ".html", Filler(100000));
  dir.Write("bad.html", InfectedPage());

  const TerminalRun shown = RunWithTerminal({"scan", dir.Path().string()});
  EXPECT_EQ(shown.exitCode, 1);
  EXPECT_NE(shown.terminal.find("/51 pages"), std::string::npos) << shown.terminal;
  EXPECT_NE(shown.terminal.find(" MB"), std::string::npos);
  EXPECT_EQ(shown.out.find('\r'), std::string::npos);
  EXPECT_EQ(shown.out.find("/51 pages"), std::string::npos);
  EXPECT_NE(shown.out.find("bad.html"), std::string::npos);

  // -q is the summary and nothing else, on either stream.
  for (const char* quiet : {"--no-progress", "--json", "-q", "--quiet"}) {
    const TerminalRun hidden = RunWithTerminal({"scan", quiet, dir.Path().string()});
    EXPECT_EQ(hidden.exitCode, 1) << quiet;
    EXPECT_EQ(hidden.terminal, "") << quiet;
  }
  // Redirected, as every other test runs it: nothing on standard error.
  EXPECT_EQ(RunCli({"scan", dir.Path().string()}).err, "");
#endif
}

}  // namespace
}  // namespace kovrin::test
