#pragma once
// The POSIX parts of running kovrin-cli as a child: starting it with the standard
// streams a test chooses, reading its outputs, and collecting its exit code.

#include <sys/types.h>

#include <string>
#include <vector>

namespace kovrin::test {

// The descriptors a child gets as its standard input, output and error; -1 gives it
// /dev/null there. The child gets none of this process's other descriptors that are
// marked close-on-exec.
struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts program with args (no shell in between) in folder ("": this process's current
// folder); returns its process id, or -1 when it could not be started.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const ChildStreams& streams,
            const std::string& folder = "");

// Reads both descriptors at once until each has ended (end of file, or EIO from a
// terminal whose last user has gone), so that a child filling one never waits on the
// other; appends what it read to the texts and closes the descriptors.
void ReadBoth(int first, std::string& firstText, int second, std::string& secondText);

// Waits for the child to end: its exit code, or -1 when it did not exit by itself.
int WaitExitCode(pid_t pid);

}  // namespace kovrin::test
