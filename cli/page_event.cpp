#include "cli/page_event.h"

#include "cli/terminal.h"

namespace kovrin::cli {

Priority PriorityOf(const PageReport& report) {
  switch (report.status) {
    case PageStatus::Repaired: return Priority::Notice;
    case PageStatus::Infected:
    case PageStatus::NewVariant:
    case PageStatus::MarkerRemains: return Priority::Warning;
    case PageStatus::Error: return Priority::Error;
    case PageStatus::Clean: break;
  }
  return Priority::Info;
}

Priority PriorityOf(const WatchEvent& event) {
  switch (event.kind) {
    case WatchEventKind::Error: return Priority::Error;
    case WatchEventKind::Rescan: return Priority::Notice;
    case WatchEventKind::Watching:
    case WatchEventKind::FirstWalkDone:
    case WatchEventKind::Renamed: break;
  }
  return Priority::Info;
}

void NotifyingReport::Tell(const PageEvent& event) {
  for (PageEventSink* sink : sinks_) sink->Notify(event);
}

void NotifyingReport::Page(const PageReport& report) {
  report_.Page(report);
  if (report.status == PageStatus::Clean) return;
  PageEvent event;
  event.kind = report.status == PageStatus::Error ? PageEventKind::Error : PageEventKind::Finding;
  event.command = command_;
  event.page = &report;
  event.journal = journal_;
  Tell(event);
}

void NotifyingReport::Event(const WatchEvent& watch) {
  report_.Event(watch);
  if (watch.kind != WatchEventKind::Error) return;
  PageEvent event;
  event.kind = PageEventKind::Error;
  event.command = command_;
  event.watch = &watch;
  event.journal = journal_;
  Tell(event);
}

void JournaldLevels::Prefix(Priority priority) { std::fprintf(out_, "<%d>", static_cast<int>(priority)); }

void JournaldLevels::Page(const PageReport& report) {
  Prefix(PriorityOf(report));
  report_.Page(report);
}

void JournaldLevels::System(const SystemStep& step) {
  Prefix(step.error ? Priority::Error : Priority::Info);
  report_.System(step);
}

void JournaldLevels::Event(const WatchEvent& event) {
  Prefix(PriorityOf(event));
  report_.Event(event);
}

void JournaldLevels::Finish(const Summary& summary) {
  Prefix(summary.errors > 0 || summary.interrupted ? Priority::Error : Priority::Notice);
  report_.Finish(summary);
}

const char* ErrorPrefix(std::FILE* stream) { return IsJournalStream(stream) ? "<3>" : ""; }

}  // namespace kovrin::cli
