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
#include <pty.h>
#include <unistd.h>

#include "cli/posix/spawn.h"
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
  // Only the child's standard error keeps the terminal open: its end then reads EIO
  // once the child has gone.
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  const pid_t pid = Spawn(CliPath(), args, {-1, out[1], slave});
  ::close(slave);
  ::close(out[1]);
  ReadBoth(out[0], run.out, master, run.terminal);
  if (pid > 0) run.exitCode = WaitExitCode(pid);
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
