// The parallel scan in-process, with a walk and judges of its own and random delays:
// order, back-pressure, a stop from outside and steps that raise. Run under
// ThreadSanitizer too (the tsan preset).

#include "cli/parallel_scan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kovrin::cli {
namespace {

// A pause of 0 to max microseconds, random per thread.
void RandomPause(int max) {
  thread_local std::mt19937 random(std::random_device{}());
  const int micros = std::uniform_int_distribution<int>(0, max)(random);
  if (micros > max / 2) std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

// Built by appending: GCC 12 warns falsely on "p" + std::to_string(...).
std::string Name(int i) { return std::to_string(i).insert(0, 1, 'p'); }

// A walk of count pages named p0, p1..., judged after a random pause, with what each
// step saw. raiseAt names the entry at which a step raises (-1: none).
struct FakeRun {
  int count = 0;
  int judgePause = 0, deliverPause = 0;  // microseconds at most
  ScanStep raiseIn = ScanStep::Walk;
  int raiseAt = -1;
  bool raiseBadAlloc = false;

  std::atomic<int> emitted{0}, judged{0}, delivered{0};
  std::atomic<int> mostAhead{0};  // the most entries between the walk and delivery
  std::mutex mutex;
  std::vector<std::string> order;  // what was delivered, in order

  [[noreturn]] void Raise(int i) const {
    if (raiseBadAlloc) throw std::bad_alloc();
    throw std::runtime_error(Name(i).insert(0, "raised at "));
  }

  ScanSteps Steps() {
    ScanSteps steps;
    steps.walk = [this](const Emit& emit, const WalkCheckpoint& checkpoint) {
      auto root = std::make_shared<const HeldFolder>();
      for (int i = 0; i < count; ++i) {
        if (raiseIn == ScanStep::Walk && i == raiseAt) Raise(i);
        if (i % 10 == 0) checkpoint();
        const int ahead = emitted.fetch_add(1) + 1 - delivered.load();
        for (int most = mostAhead.load(); ahead > most && !mostAhead.compare_exchange_weak(most, ahead);) {
        }
        emit(WalkItem{root, Name(i), nullptr});
      }
    };
    steps.judge = [this](WalkItem& item) {
      judged.fetch_add(1);
      if (judgePause > 0) RandomPause(judgePause);
      if (raiseIn == ScanStep::Judge && item.path == Name(raiseAt)) Raise(raiseAt);
      PageReport report;
      report.path = item.path;
      report.status = PageStatus::Infected;
      report.bytesRead = 1;
      return report;
    };
    steps.deliver = [this](const PageReport& report) {
      if (deliverPause > 0) RandomPause(deliverPause);
      if (raiseIn == ScanStep::Deliver && report.path == Name(raiseAt)) Raise(raiseAt);
      std::lock_guard lock(mutex);
      order.push_back(report.path);
      delivered.fetch_add(1);
    };
    return steps;
  }

  // What was delivered is p0, p1... in order, but for the names in skipped.
  void ExpectInOrder(int from, int to, const std::string& skipped = "") {
    std::lock_guard lock(mutex);
    std::size_t at = 0;
    for (int i = from; i < to; ++i) {
      if (Name(i) == skipped) continue;
      ASSERT_LT(at, order.size()) << "missing " << Name(i);
      ASSERT_EQ(order[at], Name(i));
      ++at;
    }
    EXPECT_EQ(at, order.size());
  }
};

TEST(ParallelScan, DeliversEveryEntryInWalkOrderUnderBackPressure) {
  // A waiting budget of a few entries and a window of one or two per worker: the walk
  // waits for room, and the workers wait for room in flight, over and over.
  for (unsigned jobs : {1u, 2u, 5u}) {
    for (std::size_t window : {std::size_t{1}, std::size_t{2}}) {
      SCOPED_TRACE("jobs " + std::to_string(jobs) + ", window " + std::to_string(window));
      FakeRun run;
      run.count = 1500;
      run.judgePause = 40;
      run.deliverPause = 10;
      ScanSettings settings;
      settings.jobs = jobs;
      settings.waitingBudget = 600;  // about eight entries
      settings.inFlightPerJob = window;
      settings.tickInterval = std::chrono::milliseconds(1);
      std::atomic<int> ticks{0};
      ScanSteps steps = run.Steps();
      ScanCounts last;
      steps.tick = [&](const ScanCounts& counts) {
        ticks.fetch_add(1);
        last = counts;
      };
      const ScanEnd end = RunParallelScan(settings, steps);
      EXPECT_FALSE(end.stopped);
      EXPECT_FALSE(end.failure);
      run.ExpectInOrder(0, run.count);
      EXPECT_EQ(run.judged.load(), run.count);
      // Nine entries waiting fill the budget; one in the walk's hand, one being
      // delivered, and the window.
      EXPECT_LE(run.mostAhead.load(), 11 + static_cast<int>(jobs * window));
      EXPECT_GE(ticks.load(), 1);
      EXPECT_TRUE(last.walkDone);
      EXPECT_EQ(last.done, run.count);
      EXPECT_EQ(last.bytes, run.count);
    }
  }
}

TEST(ParallelScan, AStopTakesNoNewEntryAndDeliversEveryEntryTaken) {
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 12; ++round) {
    const unsigned jobs = 1 + round % 4;
    const int stopAfter = std::uniform_int_distribution<int>(0, 400)(random);
    SCOPED_TRACE("jobs " + std::to_string(jobs) + ", stop after " + std::to_string(stopAfter));
    FakeRun run;
    run.count = 100000;
    run.judgePause = 30;
    ScanSettings settings;
    settings.jobs = jobs;
    settings.waitingBudget = round % 2 == 0 ? 600 : 12 << 20;  // the walk waiting for room, or far ahead
    settings.inFlightPerJob = 1 + round % 3;
    settings.tickInterval = std::chrono::milliseconds(2);
    ScanSteps steps = run.Steps();
    std::atomic<bool> asked{false};
    std::atomic<int> judgedWhenAsked{-1};
    steps.stopRequested = [&] {
      if (asked.load()) return true;
      if (run.delivered.load() < stopAfter) return false;
      judgedWhenAsked.store(run.judged.load());
      asked.store(true);
      return true;
    };
    const ScanEnd end = RunParallelScan(settings, steps);
    EXPECT_TRUE(end.stopped);
    EXPECT_FALSE(end.failure);
    // Everything judged was delivered, in order: a prefix of the walk.
    const int delivered = run.delivered.load();
    EXPECT_EQ(run.judged.load(), delivered);
    run.ExpectInOrder(0, delivered);
    // No more were taken after the answer than the workers were about to take.
    EXPECT_LE(delivered, judgedWhenAsked.load() + static_cast<int>(jobs));
    // The walk that waited for room ends too.
    if (settings.waitingBudget == 600) {
      EXPECT_LT(run.emitted.load(), run.count);
    }
  }
}

TEST(ParallelScan, AStopEndsAWalkThatFindsNothing) {
  // A tree of folders without pages: the walk only passes its checkpoints.
  ScanSteps steps;
  std::atomic<int> checkpoints{0};
  steps.walk = [&](const Emit&, const WalkCheckpoint& checkpoint) {
    for (;;) {
      checkpoint();
      checkpoints.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  };
  steps.judge = [](WalkItem&) { return PageReport{}; };
  steps.deliver = [](const PageReport&) {};
  steps.stopRequested = [&] { return checkpoints.load() >= 50; };
  ScanSettings settings;
  settings.jobs = 2;
  settings.tickInterval = std::chrono::milliseconds(1);
  const ScanEnd end = RunParallelScan(settings, steps);
  EXPECT_TRUE(end.stopped);
  EXPECT_FALSE(end.failure);
}

TEST(ParallelScan, AStepThatRaisesStopsTheRunAndIsCarriedBack) {
  struct Case {
    ScanStep step;
    bool badAlloc;
  };
  const Case cases[] = {
      {ScanStep::Walk, false}, {ScanStep::Walk, true},     {ScanStep::Judge, false},
      {ScanStep::Judge, true}, {ScanStep::Deliver, false}, {ScanStep::Deliver, true},
  };
  std::mt19937 random(std::random_device{}());
  for (const Case& c : cases) {
    for (unsigned jobs : {1u, 3u}) {
      const int at = std::uniform_int_distribution<int>(0, 300)(random);
      SCOPED_TRACE("step " + std::to_string(static_cast<int>(c.step)) + (c.badAlloc ? ", bad_alloc" : "") + ", jobs " +
                   std::to_string(jobs) + ", at " + Name(at));
      FakeRun run;
      run.count = 20000;
      run.judgePause = 20;
      run.raiseIn = c.step;
      run.raiseAt = at;
      run.raiseBadAlloc = c.badAlloc;
      ScanSettings settings;
      settings.jobs = jobs;
      settings.waitingBudget = 4000;
      settings.inFlightPerJob = 4;
      settings.tickInterval = std::chrono::milliseconds(1);
      const ScanEnd end = RunParallelScan(settings, run.Steps());
      ASSERT_TRUE(end.failure);
      EXPECT_TRUE(end.stopped);
      EXPECT_EQ(end.failedStep, c.step);
      if (c.step != ScanStep::Walk) {
        EXPECT_EQ(end.failedPath, Name(at));
      }
      try {
        std::rethrow_exception(end.failure);
      } catch (const std::bad_alloc&) {
        EXPECT_TRUE(c.badAlloc);
      } catch (const std::runtime_error& error) {
        EXPECT_FALSE(c.badAlloc);
        EXPECT_EQ(error.what(), Name(at).insert(0, "raised at "));
      }
      // Every entry taken was delivered in order; the one whose judge or delivery
      // raised is the one missing.
      const int judged = run.judged.load();
      switch (c.step) {
        case ScanStep::Walk:
          EXPECT_EQ(run.emitted.load(), at);
          run.ExpectInOrder(0, judged);
          break;
        case ScanStep::Judge:
        case ScanStep::Deliver:
          EXPECT_GT(judged, at);
          run.ExpectInOrder(0, judged, Name(at));
          break;
        case ScanStep::Tick:
        case ScanStep::StartThread: break;
      }
    }
  }
}

TEST(ParallelScan, AProgressThatRaisesStopsTheRun) {
  FakeRun run;
  run.count = 100000;
  run.judgePause = 20;
  ScanSteps steps = run.Steps();
  steps.tick = [&](const ScanCounts&) {
    if (run.delivered.load() > 50) throw std::runtime_error("no terminal");
  };
  ScanSettings settings;
  settings.jobs = 2;
  settings.tickInterval = std::chrono::milliseconds(1);
  const ScanEnd end = RunParallelScan(settings, steps);
  ASSERT_TRUE(end.failure);
  EXPECT_TRUE(end.stopped);
  EXPECT_EQ(end.failedStep, ScanStep::Tick);
  run.ExpectInOrder(0, run.judged.load());
}

}  // namespace
}  // namespace kovrin::cli
