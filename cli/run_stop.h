#pragma once
// Why a run over the pages ends before its last page: a request from outside (a signal,
// Ctrl+C), a standard output that can no longer be written, or a failure the run
// carried back from one of its threads. The first reason is the one reported.

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "cli/parallel_scan.h"
#include "cli/report/writer.h"

namespace kovrin::cli {

class RunStop {
 public:
  // outside, when given, is asked at every poll for the name of a request from outside
  // (StopSignals::Received); nullptr while there is none.
  explicit RunStop(const char* (*outside)() = nullptr) : outside_(outside) {}

  // Records reason, unless a reason came first. Safe from any thread.
  void Request(const std::string& reason);
  // True once a stop was requested. Cheap: the run asks before each page it takes.
  bool Requested();
  // The first reason ("SIGTERM"); "" while none came.
  std::string Reason() const;

 private:
  const char* (*outside_)();
  std::atomic<bool> requested_{false};
  mutable std::mutex mutex_;
  std::string reason_;
};

// Why a run stops when a line to standard output failed with errno error: "standard
// output was closed (broken pipe)", or cannot be written and why.
std::string OutputFailure(int error);

// Why the scan stopped when one of its steps raised or a thread could not start, in
// words ("not enough memory while site/a.html was searched"); "" when none did.
std::string ScanFailureText(const ScanEnd& end, bool repair);

// The report writer of a run, watched: every line goes out at once (a reader of a pipe
// sees each page as it comes, and a run stopped later loses none), and a line that
// cannot be written (a reader that closed the pipe, a full disk) stops the run.
class WatchedReport : public ReportWriter {
 public:
  WatchedReport(ReportWriter& report, std::FILE* out, RunStop& stop) : report_(report), out_(out), stop_(stop) {}
  void Page(const PageReport& report) override;
  void System(const SystemStep& step) override;
  void Event(const WatchEvent& event) override;
  void Finish(const Summary& summary) override;

 private:
  void Check();

  ReportWriter& report_;
  std::FILE* out_;
  RunStop& stop_;
  bool failed_ = false;
};

}  // namespace kovrin::cli
