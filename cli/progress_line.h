#pragma once
// The line on standard error that tells how far a long run has got; on a terminal only.

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "cli/parallel_scan.h"

namespace kovrin::cli {

class ProgressLine {
 public:
  // Draws on stream only when enabled; a disabled line does nothing at all.
  ProgressLine(std::FILE* stream, bool enabled);

  bool Enabled() const { return enabled_; }

  // Redraws the line, at most ten times a second: pages done of pages found (a "+"
  // while the walk goes on), megabytes read, throughput, and the time left once the
  // walk has finished.
  void Update(const ScanCounts& counts);
  // The counts of the last update, drawn or not: where a run stood when it ended.
  ScanCounts Last() const;
  // Blanks the line, so that other output starts on a clean line; the next update
  // draws it again. May be called from another thread than Update.
  void Clear();
  // Blanks the line and calls write, with no update in between: a report line on the
  // same terminal never starts after the progress text. write must not call back.
  template <typename Write>
  void ClearAndWrite(Write&& write) {
    std::lock_guard lock(mutex_);
    ClearLocked();
    write();
  }

 private:
  void ClearLocked();

  mutable std::mutex mutex_;
  std::FILE* stream_;
  bool enabled_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_{};
  std::size_t drawnWidth_ = 0;
  ScanCounts last_;
};

// The text of the line, for a run that has been going for seconds.
std::string ProgressText(const ScanCounts& counts, double seconds);

}  // namespace kovrin::cli
