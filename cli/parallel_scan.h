#pragma once
// Pages judged on several threads while the walk goes on, reported in walk order.

#include <cstdint>
#include <functional>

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
  // Calls emit for every entry, in walk order; runs on a thread of its own.
  std::function<void(const Emit& emit)> walk;
  // The report on one entry; runs on the worker threads, several at a time. Must not
  // raise.
  std::function<PageReport(WalkItem& item)> judge;
  // Takes the reports one by one in walk order: on the worker threads, but never two
  // at a time (each call happens before the next).
  std::function<void(PageReport&& report)> deliver;
  // Called on the calling thread every tenth of a second, and once at the end.
  std::function<void(const ScanCounts& counts)> tick;
};

// Runs the walk and jobs workers until every entry is reported. Memory stays bounded
// however big the tree: the walk waits when its entries waiting for a worker fill a
// budget, and no more than a window of pages per worker is between taking and
// delivery.
void RunParallelScan(unsigned jobs, const ScanSteps& steps);

}  // namespace kovrin::cli
