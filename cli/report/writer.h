#pragma once
// Where the reports go: lines for a person, or JSON Lines for a program.

#include <cstdio>
#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/page_report.h"
#include "cli/summary.h"
#include "cli/system_step.h"
#include "cli/watch_event.h"

namespace kovrin::cli {

class ReportWriter {
 public:
  virtual ~ReportWriter() = default;
  // One page (or folder) that is not clean, in walk order.
  virtual void Page(const PageReport& report) = 0;
  // One step of the system clean-up, in the clean-up's order.
  virtual void System(const SystemStep& step) = 0;
  // What a watch says besides pages (nothing for the other commands).
  virtual void Event(const WatchEvent& event) = 0;
  // The last thing written.
  virtual void Finish(const Summary& summary) = 0;
};

struct ReportStyle {
  Command command = Command::Scan;
  bool quiet = false;    // the summary only
  bool dryRun = false;   // the system clean-up only looked
  bool stamped = false;  // every page and event with the time it was written (watch)
};

std::unique_ptr<ReportWriter> MakeHumanReport(std::FILE* out, const ReportStyle& style);
std::unique_ptr<ReportWriter> MakeJsonReport(std::FILE* out, const ReportStyle& style);

}  // namespace kovrin::cli
