#include "cli/parallel_scan.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kovrin::cli {

namespace {

// Entries per worker the walk may run ahead of the delivery: enough that a slow page
// does not idle the other workers, few enough to hold in memory at any size of tree.
constexpr std::size_t kWindowPerJob = 256;
constexpr auto kTickInterval = std::chrono::milliseconds(100);

// One place of the window: entry number n lives at n % window.
struct Slot {
  WalkItem item;
  PageReport report;
  bool judged = false;
};

// Threads hand work on without waking each other for every page: the walk, once the
// window is full, sleeps until half of it is free; the worker that finishes the entry
// next in order delivers it and every judged one after it itself; the calling thread
// only draws progress and waits for the end.
class Pipeline {
 public:
  Pipeline(unsigned jobs, const ScanSteps& steps) : steps_(steps), slots_(std::max(jobs, 1u) * kWindowPerJob) {}

  void Run(unsigned jobs) {
    std::vector<std::thread> threads;
    // Whatever ends the run early (an exception), the threads are told to stop and
    // joined before the pipeline goes.
    struct Joiner {
      Pipeline& pipeline;
      std::vector<std::thread>& threads;
      ~Joiner() {
        pipeline.Stop();
        for (std::thread& thread : threads) thread.join();
      }
    } joiner{*this, threads};
    threads.emplace_back([this] { Walk(); });
    for (unsigned i = 0; i < std::max(jobs, 1u); ++i) threads.emplace_back([this] { Work(); });
    WaitForTheEnd();
  }

 private:
  struct Stopped {};

  void Stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    room_.notify_all();
    work_.notify_all();
  }

  void Walk() {
    try {
      steps_.walk([this](WalkItem&& item) { Add(std::move(item)); });
    } catch (const Stopped&) {
    }
    std::lock_guard lock(mutex_);
    walkDone_ = true;
    work_.notify_all();
    if (delivered_ == added_) end_.notify_all();
  }

  void Add(WalkItem&& item) {
    std::unique_lock lock(mutex_);
    if (added_ - delivered_ == slots_.size()) {
      room_.wait(lock, [&] { return stopped_ || added_ - delivered_ <= slots_.size() / 2; });
    }
    if (stopped_) throw Stopped{};
    Slot& slot = slots_[added_ % slots_.size()];
    slot.item = std::move(item);
    slot.judged = false;
    ++added_;
    work_.notify_one();
  }

  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stopped_ || taken_ < added_ || walkDone_; });
      if (stopped_ || taken_ == added_) return;
      const std::size_t number = taken_++;
      WalkItem item = std::move(slots_[number % slots_.size()].item);
      lock.unlock();
      PageReport report = item.report ? std::move(*item.report) : steps_.judge(item);
      lock.lock();
      Slot& slot = slots_[number % slots_.size()];
      slot.report = std::move(report);
      slot.judged = true;
      if (number == delivered_ && !delivering_) DeliverInOrder(lock);
    }
  }

  // Hands over every judged entry from the next in order on; one thread at a time.
  void DeliverInOrder(std::unique_lock<std::mutex>& lock) {
    delivering_ = true;
    while (delivered_ < added_ && slots_[delivered_ % slots_.size()].judged) {
      Slot& slot = slots_[delivered_ % slots_.size()];
      PageReport report = std::move(slot.report);
      slot.judged = false;
      ++delivered_;
      ++counts_.done;
      counts_.bytes += report.bytesRead;
      if (added_ - delivered_ == slots_.size() / 2) room_.notify_one();
      lock.unlock();
      steps_.deliver(std::move(report));
      lock.lock();
    }
    delivering_ = false;
    if (walkDone_ && delivered_ == added_) end_.notify_all();
  }

  void WaitForTheEnd() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const bool over = end_.wait_for(lock, kTickInterval, [&] { return walkDone_ && delivered_ == added_; });
      ScanCounts counts = counts_;
      counts.found = static_cast<std::int64_t>(added_);
      counts.walkDone = walkDone_;
      lock.unlock();
      if (steps_.tick) steps_.tick(counts);
      lock.lock();
      if (over) return;
    }
  }

  const ScanSteps& steps_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable room_;  // the walk waits for half the window to be free
  std::condition_variable work_;  // workers wait for an entry
  std::condition_variable end_;   // the calling thread waits for the last delivery
  std::size_t added_ = 0, taken_ = 0, delivered_ = 0;
  ScanCounts counts_;
  bool walkDone_ = false;
  bool delivering_ = false;
  bool stopped_ = false;
};

}  // namespace

void RunParallelScan(unsigned jobs, const ScanSteps& steps) { Pipeline(jobs, steps).Run(jobs); }

}  // namespace kovrin::cli
