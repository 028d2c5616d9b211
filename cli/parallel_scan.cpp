#include "cli/parallel_scan.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace kovrin::cli {

namespace {

std::size_t Footprint(const WalkItem& item) { return sizeof item + item.path.capacity(); }

struct Result {
  std::optional<PageReport> report;  // none when the judge raised
  bool judged = false;
};

// Threads hand work on without waking each other for every page: the walk, once its
// budget is spent, sleeps until half of it is free; the worker that finishes the page
// next in order delivers it and every judged one after it itself; the calling thread
// only draws progress, watches for a stop and waits for the end.
//
// A stop (asked from outside, or a step that raised) ends the taking, not the work
// taken: each worker finishes its page, and whatever was taken is delivered in order,
// so that a repair stopped at any moment reports every page it cut.
class Pipeline {
 public:
  Pipeline(const ScanSettings& settings, const ScanSteps& steps)
      : settings_(settings),
        steps_(steps),
        jobs_(std::max(settings.jobs, 1u)),
        inFlight_(jobs_ * std::max<std::size_t>(settings.inFlightPerJob, 1)) {}

  ScanEnd Run() {
    {
      std::vector<std::thread> threads;
      // However this scope is left, the threads are told to stop and joined first.
      struct Joiner {
        Pipeline& pipeline;
        std::vector<std::thread>& threads;
        ~Joiner() {
          pipeline.Stop();
          for (std::thread& thread : threads) thread.join();
        }
      } joiner{*this, threads};
      try {
        threads.emplace_back([this] { Walk(); });
        for (unsigned i = 0; i < jobs_; ++i) threads.emplace_back([this] { Work(); });
      } catch (...) {
        // std::system_error: the system refuses another thread. The threads that did
        // start finish what they took.
        std::lock_guard lock(mutex_);
        Fail(ScanStep::StartThread, std::current_exception(), {});
      }
      WaitForTheEnd();
    }
    // Every thread has ended: what they left is final.
    ScanEnd end;
    end.stopped = interrupted_ && !(walkComplete_ && delivered_ == found_);
    end.failure = failure_;
    end.failedStep = failedStep_;
    end.failedPath = std::move(failedPath_);
    return end;
  }

 private:
  // Raised through the walk to end it once the run has stopped.
  struct Stopped {};

  // The end of the taking. The caller holds the lock.
  void StopTaking() {
    stopped_ = true;
    room_.notify_all();
    work_.notify_all();
    end_.notify_all();
  }

  void Stop() {
    std::lock_guard lock(mutex_);
    StopTaking();
  }

  // A stop before the end: asked from outside, or a step that raised. The caller holds
  // the lock.
  void Interrupt() {
    if (!stopped_) interrupted_ = true;
    StopTaking();
  }

  // Keeps the first failure and stops. The caller holds the lock.
  void Fail(ScanStep step, std::exception_ptr failure, std::string&& path) {
    if (!failure_) {
      failure_ = std::move(failure);
      failedStep_ = step;
      failedPath_ = std::move(path);
    }
    Interrupt();
  }

  // Asks whether the run is to stop. The caller holds the lock.
  void PollStop() {
    if (!stopped_ && steps_.stopRequested && steps_.stopRequested()) Interrupt();
  }

  // The end: every entry delivered, or once stopped every entry taken. The caller holds
  // the lock.
  bool Over() const { return stopped_ ? delivered_ == taken_ : walkDone_ && delivered_ == found_; }

  void Walk() {
    std::exception_ptr failure;
    bool complete = false;
    try {
      steps_.walk([this](WalkItem&& item) { Add(std::move(item)); },
                  [this] {
                    std::lock_guard lock(mutex_);
                    PollStop();
                    if (stopped_) throw Stopped{};
                  });
      complete = true;
    } catch (const Stopped&) {
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    if (failure) Fail(ScanStep::Walk, std::move(failure), {});
    walkDone_ = true;
    walkComplete_ = complete;
    work_.notify_all();
    if (Over()) end_.notify_all();
  }

  void Add(WalkItem&& item) {
    std::unique_lock lock(mutex_);
    const std::size_t budget = settings_.waitingBudget;
    if (waitingBytes_ >= budget) {
      room_.wait(lock, [&] { return stopped_ || waitingBytes_ <= budget / 2; });
    }
    if (stopped_) throw Stopped{};
    waitingBytes_ += Footprint(item);
    waiting_.push_back(std::move(item));
    ++found_;
    work_.notify_one();
  }

  // Slot reuse: entry n lives in inFlight_[n % size] from its taking to its delivery.
  // Entry n + size, the next to use that slot, can be taken only once fewer than size
  // entries are between taking and delivery, that is once n has been delivered and its
  // slot emptied (both under the lock, in DeliverInOrder). So a slot never holds two
  // entries, and a report is never written over before it was delivered.
  bool CanTake() const { return !stopped_ && !waiting_.empty() && taken_ - delivered_ < inFlight_.size(); }

  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!stopped_ && !CanTake() && !(walkDone_ && waiting_.empty())) {
        ++idle_;
        work_.wait(lock, [&] { return stopped_ || CanTake() || (walkDone_ && waiting_.empty()); });
        --idle_;
      }
      PollStop();
      if (!CanTake()) return;
      const std::size_t number = taken_++;
      WalkItem item = std::move(waiting_.front());
      waiting_.pop_front();
      const std::size_t before = waitingBytes_, half = settings_.waitingBudget / 2;
      waitingBytes_ -= Footprint(item);
      if (before > half && waitingBytes_ <= half) room_.notify_one();
      lock.unlock();
      std::optional<PageReport> report;
      std::exception_ptr failure;
      try {
        report = item.report ? std::move(*item.report) : steps_.judge(item);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      if (failure) Fail(ScanStep::Judge, std::move(failure), std::move(item.path));
      // The slot is this entry's alone: see CanTake.
      Result& result = inFlight_[number % inFlight_.size()];
      result.report = std::move(report);
      result.judged = true;
      if (number == delivered_ && !delivering_) DeliverInOrder(lock);
    }
  }

  // Hands over every judged entry from the next in order on; one thread at a time.
  void DeliverInOrder(std::unique_lock<std::mutex>& lock) {
    delivering_ = true;
    while (delivered_ < taken_ && inFlight_[delivered_ % inFlight_.size()].judged) {
      Result& result = inFlight_[delivered_ % inFlight_.size()];
      std::optional<PageReport> report = std::move(result.report);
      // Emptied before delivered_ moves on: the slot may be taken again from then on.
      result.report.reset();
      result.judged = false;
      ++delivered_;
      ++counts_.done;
      if (report) counts_.bytes += report->bytesRead;
      lock.unlock();
      std::exception_ptr failure;
      if (report) {
        try {
          steps_.deliver(*report);
        } catch (...) {
          failure = std::current_exception();
        }
      }
      lock.lock();
      if (failure) Fail(ScanStep::Deliver, std::move(failure), std::move(report->path));
    }
    delivering_ = false;
    // Room in flight again for workers that waited for it.
    if (idle_ > 0 && CanTake()) work_.notify_all();
    if (Over()) end_.notify_all();
  }

  void WaitForTheEnd() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const bool over = end_.wait_for(lock, settings_.tickInterval, [&] { return Over(); });
      if (!over) PollStop();
      ScanCounts counts = counts_;
      counts.found = static_cast<std::int64_t>(found_);
      counts.walkDone = walkDone_;
      lock.unlock();
      std::exception_ptr failure;
      try {
        if (steps_.tick) steps_.tick(counts);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      if (failure) Fail(ScanStep::Tick, std::move(failure), {});
      if (over) return;
    }
  }

  const ScanSettings& settings_;
  const ScanSteps& steps_;
  const unsigned jobs_;
  std::deque<WalkItem> waiting_;  // found, not yet taken, in walk order
  std::vector<Result> inFlight_;  // entry n at n % size, from its taking to its delivery
  std::mutex mutex_;
  std::condition_variable room_;  // the walk waits for half its budget to be free
  std::condition_variable work_;  // workers wait for an entry, or for room in flight
  std::condition_variable end_;   // the calling thread waits for the last delivery
  std::size_t found_ = 0, taken_ = 0, delivered_ = 0;
  std::size_t waitingBytes_ = 0;
  unsigned idle_ = 0;
  ScanCounts counts_;
  bool walkDone_ = false;      // the walk has ended
  bool walkComplete_ = false;  // and had walked everything
  bool delivering_ = false;
  bool stopped_ = false;      // no entry is taken any more
  bool interrupted_ = false;  // stopped before the end
  std::exception_ptr failure_;
  ScanStep failedStep_ = ScanStep::Walk;
  std::string failedPath_;
};

}  // namespace

ScanEnd RunParallelScan(const ScanSettings& settings, const ScanSteps& steps) {
  return Pipeline(settings, steps).Run();
}

}  // namespace kovrin::cli
