#pragma once
// The reports of a scan, repair or watch, put together: lines for a person or JSON
// Lines; each line with its priority for journald where standard output goes there, in
// the Event Log for the Windows service;
// the admin's hooks told of every finding and error; every line checked as it goes out.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "cli/hook_runner.h"
#include "cli/page_event.h"
#include "cli/report/writer.h"
#include "cli/run_stop.h"
#include "cli/summary.h"

namespace kovrin::cli {

class RunReport {
 public:
  // journal: the run's journal, named to the hooks ("" for none).
  RunReport(const Options& options, const ReportStyle& style, std::FILE* out, std::FILE* err, RunStop& stop,
            const std::string& journal);
  RunReport(const RunReport&) = delete;
  RunReport& operator=(const RunReport&) = delete;

  ReportWriter& Writer() { return *watched_; }

  // Before the summary: waits for the hooks (within their limit) and counts their
  // failures in summary.
  void FinishHooks(Summary& summary);

 private:
  std::unique_ptr<ReportWriter> base_;
  std::optional<JournaldLevels> levels_;
  std::unique_ptr<ReportWriter> systemLog_;  // the Event Log, for the Windows service
  std::optional<HookRunner> hooks_;
  std::optional<NotifyingReport> notifying_;
  std::optional<WatchedReport> watched_;
};

}  // namespace kovrin::cli
