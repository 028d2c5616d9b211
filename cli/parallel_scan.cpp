#include "cli/parallel_scan.h"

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
constexpr std::size_t kWindowPerJob = 64;
constexpr auto kTickInterval = std::chrono::milliseconds(100);

// One place of the window: entry number n lives at n % window.
struct Slot {
  WalkItem item;
  PageReport report;
  bool judged = false;
};

class Pipeline {
 public:
  Pipeline(unsigned jobs, const ScanSteps& steps)
      : steps_(steps), slots_(std::max<std::size_t>(jobs, 1) * kWindowPerJob) {}

  void Run(unsigned jobs) {
    std::vector<std::thread> threads;
    // Whatever ends the delivery early (an exception), the threads are told to stop
    // and joined before the pipeline goes.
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
    Deliver();
  }

 private:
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
    judged_.notify_all();
  }

  struct Stopped {};

  void Add(WalkItem&& item) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return stopped_ || added_ - delivered_ < slots_.size(); });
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
      if (number == delivered_) judged_.notify_one();
    }
  }

  void Deliver() {
    ScanCounts counts;
    std::unique_lock lock(mutex_);
    for (;;) {
      const bool ready = judged_.wait_for(lock, kTickInterval, [&] {
        return (delivered_ < added_ && slots_[delivered_ % slots_.size()].judged) ||
               (walkDone_ && delivered_ == added_);
      });
      counts.found = static_cast<std::int64_t>(added_);
      counts.walkDone = walkDone_;
      if (ready && delivered_ == added_) break;
      if (ready) {
        Slot& slot = slots_[delivered_ % slots_.size()];
        PageReport report = std::move(slot.report);
        slot.judged = false;
        ++delivered_;
        room_.notify_one();
        lock.unlock();
        ++counts.done;
        counts.bytes += report.bytesRead;
        steps_.deliver(std::move(report));
      } else {
        lock.unlock();
      }
      if (steps_.tick) steps_.tick(counts);
      lock.lock();
    }
    lock.unlock();
    if (steps_.tick) steps_.tick(counts);
  }

  const ScanSteps& steps_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable room_;    // the walk waits for a free place
  std::condition_variable work_;    // workers wait for an entry
  std::condition_variable judged_;  // the delivery waits for the next entry in order
  std::size_t added_ = 0, taken_ = 0, delivered_ = 0;
  bool walkDone_ = false;
  bool stopped_ = false;
};

}  // namespace

void RunParallelScan(unsigned jobs, const ScanSteps& steps) { Pipeline(jobs, steps).Run(jobs); }

}  // namespace kovrin::cli
