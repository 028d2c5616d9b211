#include "cli/parallel_scan.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kovrin::cli {

namespace {

// The walk runs ahead of the workers by at most this much memory of waiting entries:
// a few hundred thousand pages, so that on most sites the walk ends early and the
// progress line can tell the time left, while a tree of millions stays bounded.
constexpr std::size_t kWaitingBudget = 12 << 20;
// Pages taken but not yet delivered, per worker: one slow page must not idle the
// others, and its followers wait here in walk order.
constexpr std::size_t kInFlightPerJob = 64;
constexpr auto kTickInterval = std::chrono::milliseconds(100);

std::size_t Footprint(const WalkItem& item) { return sizeof item + item.path.capacity(); }

struct Result {
  PageReport report;
  bool judged = false;
};

// Threads hand work on without waking each other for every page: the walk, once its
// budget is spent, sleeps until half of it is free; the worker that finishes the page
// next in order delivers it and every judged one after it itself; the calling thread
// only draws progress and waits for the end.
class Pipeline {
 public:
  Pipeline(unsigned jobs, const ScanSteps& steps) : steps_(steps), inFlight_(std::max(jobs, 1u) * kInFlightPerJob) {}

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
    if (delivered_ == found_) end_.notify_all();
  }

  void Add(WalkItem&& item) {
    std::unique_lock lock(mutex_);
    if (waitingBytes_ >= kWaitingBudget) {
      room_.wait(lock, [&] { return stopped_ || waitingBytes_ <= kWaitingBudget / 2; });
    }
    if (stopped_) throw Stopped{};
    waitingBytes_ += Footprint(item);
    waiting_.push_back(std::move(item));
    ++found_;
    work_.notify_one();
  }

  bool CanTake() const { return !waiting_.empty() && taken_ - delivered_ < inFlight_.size(); }

  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!CanTake() && !stopped_ && !(walkDone_ && waiting_.empty())) {
        ++idle_;
        work_.wait(lock, [&] { return stopped_ || CanTake() || (walkDone_ && waiting_.empty()); });
        --idle_;
      }
      if (stopped_ || !CanTake()) return;
      const std::size_t number = taken_++;
      WalkItem item = std::move(waiting_.front());
      waiting_.pop_front();
      const std::size_t before = waitingBytes_;
      waitingBytes_ -= Footprint(item);
      if (before > kWaitingBudget / 2 && waitingBytes_ <= kWaitingBudget / 2) room_.notify_one();
      lock.unlock();
      PageReport report = item.report ? std::move(*item.report) : steps_.judge(item);
      lock.lock();
      Result& result = inFlight_[number % inFlight_.size()];
      result.report = std::move(report);
      result.judged = true;
      if (number == delivered_ && !delivering_) DeliverInOrder(lock);
    }
  }

  // Hands over every judged page from the next in order on; one thread at a time.
  void DeliverInOrder(std::unique_lock<std::mutex>& lock) {
    delivering_ = true;
    while (delivered_ < taken_ && inFlight_[delivered_ % inFlight_.size()].judged) {
      Result& result = inFlight_[delivered_ % inFlight_.size()];
      PageReport report = std::move(result.report);
      result.judged = false;
      ++delivered_;
      ++counts_.done;
      counts_.bytes += report.bytesRead;
      lock.unlock();
      steps_.deliver(std::move(report));
      lock.lock();
    }
    delivering_ = false;
    // Room in flight again for workers that waited for it.
    if (idle_ > 0 && CanTake()) work_.notify_all();
    if (walkDone_ && delivered_ == found_) end_.notify_all();
  }

  void WaitForTheEnd() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const bool over = end_.wait_for(lock, kTickInterval, [&] { return walkDone_ && delivered_ == found_; });
      ScanCounts counts = counts_;
      counts.found = static_cast<std::int64_t>(found_);
      counts.walkDone = walkDone_;
      lock.unlock();
      if (steps_.tick) steps_.tick(counts);
      lock.lock();
      if (over) return;
    }
  }

  const ScanSteps& steps_;
  std::deque<WalkItem> waiting_;  // found, not yet taken, in walk order
  std::vector<Result> inFlight_;  // page number n at n % size, until delivered
  std::mutex mutex_;
  std::condition_variable room_;  // the walk waits for half its budget to be free
  std::condition_variable work_;  // workers wait for an entry, or for room in flight
  std::condition_variable end_;   // the calling thread waits for the last delivery
  std::size_t found_ = 0, taken_ = 0, delivered_ = 0;
  std::size_t waitingBytes_ = 0;
  unsigned idle_ = 0;
  ScanCounts counts_;
  bool walkDone_ = false;
  bool delivering_ = false;
  bool stopped_ = false;
};

}  // namespace

void RunParallelScan(unsigned jobs, const ScanSteps& steps) { Pipeline(jobs, steps).Run(jobs); }

}  // namespace kovrin::cli
