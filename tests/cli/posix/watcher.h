#pragma once
// kovrin-cli watch as a child process for the tests: its standard output read line by
// line as JSON by a thread, its errors kept, its end waited for. Waits poll what it
// reported within generous bounds and judge by that, never by how long it took.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/posix/spawn.h"
#include "cli/run_program.h"

namespace kovrin::test {

namespace watcher_detail {
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
}  // namespace watcher_detail

using watcher_detail::Clock;
using watcher_detail::Json;

// Far beyond what a loaded machine needs: the waits end as soon as the answer is there.
inline constexpr auto kDeadline = std::chrono::seconds(120);

// kovrin-cli watch started with its standard output on a pipe that a thread reads line
// by line; standard error on another.
class Watcher {
 public:
  // asNobody: run as the unprivileged user nobody, which watches each folder with
  // inotify (root watches the file system with fanotify).
  explicit Watcher(const std::vector<std::string>& args, bool asNobody = false) {
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return;
    std::vector<std::string> words{asNobody ? CliPathForOthers() : CliPath(), "watch"};
    if (asNobody) {
      words.insert(words.begin(), {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
    }
    words.insert(words.end(), args.begin(), args.end());
    pid_ = Spawn(words[0], std::vector<std::string>(words.begin() + 1, words.end()),
                 ChildStreams{-1, outPipe[1], errPipe[1]});
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    outReader_ = std::thread([this, fd = outPipe[0]] { Read(fd, true); });
    errReader_ = std::thread([this, fd = errPipe[0]] { Read(fd, false); });
  }

  ~Watcher() {
    if (pid_ > 0 && exitCode_ == kRunning) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
  }

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // Polls the objects read so far until one satisfies wanted; false at the deadline.
  bool WaitFor(const std::function<bool(const std::vector<Json>&)>& wanted) {
    const auto end = Clock::now() + kDeadline;
    while (Clock::now() < end) {
      {
        std::lock_guard lock(mutex_);
        if (wanted(objects_)) return true;
        if (ended_) return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  bool Reported(const std::string& event) {
    return WaitFor([&](const std::vector<Json>& objects) {
      for (const Json& object : objects) {
        if (object.value("event", "") == event) return true;
      }
      return false;
    });
  }

  // Waits until every page named was reported with status.
  bool ReportedAll(const std::set<std::string>& paths, const std::string& status) {
    return WaitFor([&](const std::vector<Json>& objects) {
      std::set<std::string> seen;
      for (const Json& object : objects) {
        if (object.value("type", "") == "page" && object.value("status", "") == status) {
          seen.insert(object["path"].value("text", ""));
        }
      }
      for (const std::string& path : paths) {
        if (seen.count(path) == 0) return false;
      }
      return true;
    });
  }

  void Signal(int signal) { ::kill(pid_, signal); }

  // Stops it with signal and waits for its end: its exit code, -1 when it did not exit.
  int Stop(int signal) {
    ::kill(pid_, signal);
    return Wait();
  }

  int Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitCode_;
  }

  std::vector<Json> Objects() {
    std::lock_guard lock(mutex_);
    return objects_;
  }
  std::string Err() {
    std::lock_guard lock(mutex_);
    return err_;
  }

 private:
  static constexpr int kRunning = -2;

  void Read(int fd, bool out) {
    std::string pending;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
      std::lock_guard lock(mutex_);
      if (!out) {
        err_.append(buffer, got);
        continue;
      }
      pending.append(buffer, got);
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        objects_.push_back(Json::parse(pending.substr(0, end), nullptr, false));
      }
    }
    ::close(fd);
    if (out) {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
  }

  pid_t pid_ = -1;
  int exitCode_ = kRunning;
  std::thread outReader_, errReader_;
  std::mutex mutex_;
  std::vector<Json> objects_;
  std::string err_;
  bool ended_ = false;
};

// Writes bytes to path in pieces, each its own write, then closes it.
inline void WriteInPieces(const std::filesystem::path& path, const std::string& bytes, std::size_t pieces) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  // Writable by the watch when it runs as nobody, as a site's pages are by its service.
  ::fchmod(fd, 0666);
  const std::size_t step = bytes.size() / pieces + 1;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    const std::size_t length = std::min(step, bytes.size() - at);
    ASSERT_EQ(::write(fd, bytes.data() + at, length), static_cast<ssize_t>(length));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::close(fd);
}

}  // namespace kovrin::test
