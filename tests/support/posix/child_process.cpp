#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/child_process.h"

extern char** environ;

namespace kovrin::test {

std::string ProgramPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

ChildProcess::ChildProcess(const std::string& path, const std::string& firstArgument,
                           const std::vector<std::string>& more) {
  // Close-on-exec everywhere, so that no other child holds a copy of this one's input
  // open and keeps it from seeing its end.
  int input[2], output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return;
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  ::posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  std::vector<std::string> words{firstArgument.empty() ? path : firstArgument};
  words.insert(words.end(), more.begin(), more.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  input_ = input[1];
  if (spawned == 0) {
    process_ = pid;
    id_ = static_cast<std::uint32_t>(pid);
    char ready = 0;
    started_ = ::read(output[0], &ready, 1) == 1 && ready == 'r';
    if (!started_) Stop();
  }
  ::close(output[0]);
}

ChildProcess::~ChildProcess() {
  if (process_ != -1) Stop();
  if (input_ != -1) ::close(static_cast<int>(input_));
}

void ChildProcess::Stop() {
  if (ended_) return;
  // The gentle way first: the sleeper ends when its input closes.
  if (input_ != -1) {
    ::close(static_cast<int>(input_));
    input_ = -1;
  }
  if (!WaitEnded(std::chrono::seconds(10))) {
    ::kill(static_cast<pid_t>(process_), SIGKILL);
    WaitEnded(std::chrono::seconds(10));
  }
}

bool ChildProcess::WaitEnded(std::chrono::milliseconds timeout) {
  if (ended_ || process_ == -1) return true;
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const pid_t done = ::waitpid(static_cast<pid_t>(process_), &status_, WNOHANG);
    if (done == static_cast<pid_t>(process_) || (done < 0 && errno != EINTR)) {
      ended_ = true;
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool ChildProcess::Terminated() const { return ended_ && WIFSIGNALED(status_) && WTERMSIG(status_) == SIGKILL; }

}  // namespace kovrin::test
