#pragma once
// Something happened that an admin may need to hear of: a page found infected (whatever
// became of it), or something that could not be done (a page, a folder, a PATH, a
// watch). One small interface for whatever tells the admin: the hook the admin named
// (--on-finding), the system's log at its priority, on Windows the Event Log.

#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/page_report.h"
#include "cli/report/writer.h"
#include "cli/watch_event.h"

namespace kovrin::cli {

enum class PageEventKind {
  Finding,  // a page holds the worm's marker: infected, repaired, new_variant, marker_remains
  Error,    // something could not be done
};

// The syslog priorities the events are told at.
enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

struct PageEvent {
  PageEventKind kind = PageEventKind::Finding;
  Command command = Command::Scan;
  // One of the two: the report on a page (folder, PATH), or a watch's own event.
  const PageReport* page = nullptr;
  const WatchEvent* watch = nullptr;
  std::string journal;  // the run's journal, "" when it keeps none (yet)
};

class PageEventSink {
 public:
  virtual ~PageEventSink() = default;
  // Called on the thread that reports, one event at a time; must not wait long.
  virtual void Notify(const PageEvent& event) = 0;
};

// A page's or a watch event's priority: repairs at notice, pages left infected at
// warning, errors at err, the rest at info.
Priority PriorityOf(const PageReport& report);
Priority PriorityOf(const WatchEvent& event);

// A report writer that hands every page that is not clean, and every watch error, to
// sinks as well, after the report itself has it.
class NotifyingReport : public ReportWriter {
 public:
  NotifyingReport(ReportWriter& report, Command command, std::vector<PageEventSink*> sinks, std::string journal)
      : report_(report), command_(command), sinks_(std::move(sinks)), journal_(std::move(journal)) {}
  void Page(const PageReport& report) override;
  void System(const SystemStep& step) override { report_.System(step); }
  void Event(const WatchEvent& event) override;
  void Finish(const Summary& summary) override { report_.Finish(summary); }

 private:
  void Tell(const PageEvent& event);

  ReportWriter& report_;
  Command command_;
  std::vector<PageEventSink*> sinks_;
  std::string journal_;
};

// A report writer whose lines go to journald through a standard stream: each line
// begins with its priority as "<N>", which journald takes off and keeps as the line's
// priority (SyslogLevelPrefix), so that "journalctl -p warning" shows what needs an
// admin.
class JournaldLevels : public ReportWriter {
 public:
  JournaldLevels(ReportWriter& report, std::FILE* out) : report_(report), out_(out) {}
  void Page(const PageReport& report) override;
  void System(const SystemStep& step) override;
  void Event(const WatchEvent& event) override;
  void Finish(const Summary& summary) override;

 private:
  void Prefix(Priority priority);

  ReportWriter& report_;
  std::FILE* out_;
};

// "<3>" for an error when stream is journald's (systemd says so in JOURNAL_STREAM),
// otherwise "": for the lines this program writes on standard error itself.
const char* ErrorPrefix(std::FILE* stream);

}  // namespace kovrin::cli
