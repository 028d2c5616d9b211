#pragma once
// --on-finding PROGRAM: the admin's program, run for each page found infected and for
// each error, with the facts in its environment (KOVRIN_EVENT, KOVRIN_PATH, ...), never
// through a shell. A few of each program run at once (a slow program holds up only its
// own runs), each within a time limit; a hook that fails, runs
// too long or cannot start is said on standard error and counted, and never stops the
// run. The run does not wait for them: a finding is queued (up to a bound, past which
// it is counted as not told) and the hooks run on threads of their own.

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/page_event.h"

namespace kovrin::cli {

struct HookSettings {
  std::vector<std::string> programs;  // each run for every event, in this order
  unsigned atOnce = 4;                // runs of one program at the same time
  std::uint32_t timeLimitMs = 30000;  // then it is ended, with what it started
  std::size_t waiting = 1000;         // runs of one program waiting; past it, events are not told
};

// The environment a hook gets for event, at time (UTC, as report lines give it).
std::vector<std::pair<std::string, std::string>> HookEnvironment(const PageEvent& event, const std::string& time);

class HookRunner : public PageEventSink {
 public:
  // Failures are told on err.
  HookRunner(HookSettings settings, std::FILE* err);
  ~HookRunner() override;
  HookRunner(const HookRunner&) = delete;
  HookRunner& operator=(const HookRunner&) = delete;

  void Notify(const PageEvent& event) override;

  // Runs what waits and waits for what runs, within one time limit for what has not
  // started by then; returns the hooks that failed, ran too long or never ran.
  std::int64_t Finish();

 private:
  struct Job {
    std::string program;
    std::vector<std::pair<std::string, std::string>> environment;
    std::string path;  // what it was run for, for the message when it fails
  };

  // The runs of one program.
  struct Lane {
    std::deque<Job> waiting;
    std::vector<std::thread> threads;
    std::size_t running = 0;
  };

  void Work(Lane& lane);
  void Failed(const Job& job, const std::string& why);

  HookSettings settings_;
  std::FILE* err_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Lane> lanes_;  // one per program, in their order
  bool finishing_ = false;
  bool abandon_ = false;  // Finish's limit passed: what still waits is not run
  std::int64_t failures_ = 0;
  std::int64_t notTold_ = 0;
};

}  // namespace kovrin::cli
