#pragma once
// Pages judged on several threads while the walk goes on, reported in walk order.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "cli/page_report.h"
#include "cli/page_walk.h"

namespace kovrin::cli {

// Where a run stands, for the progress line.
struct ScanCounts {
  std::int64_t found = 0;  // entries the walk has delivered so far
  std::int64_t done = 0;   // entries reported
  std::int64_t bytes = 0;  // read by the reported pages
  bool walkDone = false;
};

struct ScanSteps {
  // Calls emit for every entry, in walk order, and checkpoint now and then (the walk
  // of pages: at every folder); either raises to end the walk when the run stops. Runs
  // on a thread of its own.
  std::function<void(const Emit& emit, const WalkCheckpoint& checkpoint)> walk;
  // The report on one entry; runs on the worker threads, several at a time. Should not
  // raise: what it raises stops the run.
  std::function<PageReport(WalkItem& item)> judge;
  // Takes the reports one by one in walk order: on the worker threads, but never two
  // at a time (each call happens before the next).
  std::function<void(const PageReport& report)> deliver;
  // Called on the calling thread every tick, and once at the end.
  std::function<void(const ScanCounts& counts)> tick;
  // Asked before each entry is taken and at every tick; once it answers true, no
  // entry is taken any more: the entries taken are judged and delivered, then the run
  // ends. Must be cheap and must not block; may be empty.
  std::function<bool()> stopRequested;
};

struct ScanSettings {
  unsigned jobs = 1;  // worker threads (at least one)
  // The walk runs ahead of the workers by at most this much memory of waiting entries,
  // then waits for half of it to be free: a few hundred thousand pages, so that on
  // most sites the walk ends early and the progress line can tell the time left, while
  // a tree of millions stays bounded.
  std::size_t waitingBudget = 12 << 20;
  // Entries taken but not yet delivered, per worker: one slow page must not idle the
  // others, and its followers wait here in walk order.
  std::size_t inFlightPerJob = 64;
  std::chrono::milliseconds tickInterval{100};
};

// The step that raised, or the start of a thread.
enum class ScanStep { Walk, Judge, Deliver, Tick, StartThread };

struct ScanEnd {
  // The run ended before every entry of the walk was delivered: stopRequested said
  // so, or a step raised, or a thread could not be started. Every entry that was
  // taken was still judged and delivered (but for one whose judge raised).
  bool stopped = false;
  // The first exception a step raised, or the one that refused a thread, carried from
  // its thread; null when there was none.
  std::exception_ptr failure;
  ScanStep failedStep = ScanStep::Walk;
  std::string failedPath;  // the entry being judged or delivered when it raised
};

// Runs the walk and the workers until every entry is delivered, or until the run
// stops. Memory stays bounded however big the tree: the walk waits when its entries
// waiting for a worker fill the budget, and no more than a window of entries per
// worker is between taking and delivery. Never raises for what its steps raise.
ScanEnd RunParallelScan(const ScanSettings& settings, const ScanSteps& steps);

}  // namespace kovrin::cli
