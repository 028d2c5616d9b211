// JSON Lines: one object per page that is not clean, then one summary object.
//
//   {"type":"page","path":{"text":"site/index.html"},"status":"infected","marker_offset":2211,
//    "cut_offset":2105,"removed_bytes":118,"rule":"end_tag"}
//   {"type":"summary","command":"scan","files":3,...,"seconds":0.004}

#include <cmath>

#include "cli/report/json_line.h"
#include "cli/report/time_stamp.h"
#include "cli/report/writer.h"

namespace kovrin::cli {

Json PageObject(const PageReport& report) {
  Json object;
  switch (report.subject) {
    case Subject::Page: object["type"] = "page"; break;
    case Subject::Folder: object["type"] = "folder"; break;
    case Subject::Path: object["type"] = "path"; break;
    case Subject::Skipped:
      object["type"] = "skipped";
      object["path"] = PathObject(report.path);
      object["reason"] = SkipReasonName(report.skipReason);
      if (report.skipReason == SkipReason::Link || report.skipReason == SkipReason::UntrustedLink) {
        object["target"] = report.linkTarget.empty() ? Json(nullptr) : PathObject(report.linkTarget);
      }
      if (report.skipReason == SkipReason::SearchedAlready) object["searched_as"] = PathObject(report.linkTarget);
      return object;
  }
  object["path"] = PathObject(report.path);
  object["status"] = StatusName(report.status);
  if (report.markerOffset >= 0) object["marker_offset"] = report.markerOffset;
  if (report.cut) {
    object["cut_offset"] = report.cut->offset;
    object["removed_bytes"] = report.cut->removed;
    object["rule"] = RuleName(report.cut->rule);
    if (report.cut->shown && report.cut->removed > 0) {
      object["removed_head"] = PathObject(report.cut->shown->head);
      if (!report.cut->shown->tail.empty()) object["removed_tail"] = PathObject(report.cut->shown->tail);
    }
  }
  if (report.error) object["error"] = FailureObject(*report.error);
  if (const auto& writer = report.writer) {
    Json by{{"by", writer->process ? "process" : "owner"}};
    if (writer->process) {
      by["pid"] = writer->pid;
      if (writer->gone) by["gone"] = true;
      if (!writer->gone) by["name"] = writer->name;
    }
    if (writer->uid >= 0) by["uid"] = writer->uid;
    if (!writer->user.empty()) by["user"] = writer->user;
    object["writer"] = by;
  }
  return object;
}

Json EventObject(const WatchEvent& event) {
  Json object{{"type", "event"}, {"event", EventName(event.kind)}, {"path", PathObject(event.path)}};
  switch (event.kind) {
    case WatchEventKind::Watching:
      object["folders"] = event.folders;
      object["backend"] = event.backend;
      break;
    case WatchEventKind::Rescan: object["reason"] = event.reason; break;
    case WatchEventKind::Error: break;
    case WatchEventKind::FirstWalkDone:
      object.erase("path");
      object["files"] = event.pages;
      object["infected"] = event.infected;
      if (event.repaired >= 0) object["repaired"] = event.repaired;
      break;
    case WatchEventKind::Renamed: object["from"] = PathObject(event.from); break;
  }
  if (event.error) object["error"] = FailureObject(*event.error);
  return object;
}

namespace {

class JsonReport : public ReportWriter {
 public:
  JsonReport(std::FILE* out, const ReportStyle& style) : out_(out), style_(style) {}

  void Page(const PageReport& report) override {
    if (style_.quiet) return;
    Json object = PageObject(report);
    Stamp(object);
    WriteJsonLine(out_, object);
  }

  void Event(const WatchEvent& event) override {
    if (style_.quiet) return;
    Json object = EventObject(event);
    Stamp(object);
    WriteJsonLine(out_, object);
  }

  void System(const SystemStep& step) override {
    if (style_.quiet) return;
    Json object;
    switch (step.kind) {
      case SystemStepKind::File:
        object["type"] = "file";
        object["path"] = PathObject(step.path);
        break;
      case SystemStepKind::Process:
        object["type"] = "process";
        object["id"] = step.id;
        object["name"] = step.name;
        break;
      case SystemStepKind::ProcessList: object["type"] = "process_list"; break;
      case SystemStepKind::WindowsFolder:
        object["type"] = "windows_folder";
        if (!step.path.empty()) object["path"] = PathObject(step.path);
        break;
    }
    object["status"] = SystemStatusName(step.status);
    if (step.error) object["error"] = FailureObject(*step.error);
    WriteJsonLine(out_, object);
  }

  void Finish(const Summary& s) override {
    Json summary{{"type", "summary"}, {"command", CommandName(style_.command)}};
    if (style_.command != Command::System) {
      summary.update(Json{{"files", s.files},
                          {"infected", s.infected},
                          {"repaired", s.repaired},
                          {"new_variants", s.newVariants},
                          {"marker_remains", s.markerRemains}});
    }
    if (s.system) {
      summary.update(Json{{"windows_folder", s.windowsFolder ? PathObject(*s.windowsFolder) : Json(nullptr)},
                          {"dry_run", style_.dryRun},
                          {"traces", s.traces},
                          {"files_deleted", s.filesDeleted},
                          {"processes_terminated", s.processesTerminated}});
    }
    summary["errors"] = s.errors;
    if (style_.command != Command::System) {
      summary["bytes"] = s.bytes;
      summary["skipped_folders"] = Json{{"period", s.skipped.period},
                                        {"link", s.skipped.link},
                                        {"untrusted_link", s.skipped.untrustedLink},
                                        {"searched_already", s.skipped.searchedAlready},
                                        {"excluded", s.skipped.excluded},
                                        {"other_file_system", s.skipped.otherFileSystem}};
      summary["files_not_matching"] = s.skipped.maskedFiles;
    }
    summary["seconds"] = std::round(s.seconds * 1000) / 1000;
    if (s.started) {
      summary["started"] = TimeStamp(*s.started);
      summary["host"] = s.host;
    }
    if (s.journal) summary["journal"] = s.journal->empty() ? Json(nullptr) : PathObject(*s.journal);
    if (s.rescans) summary["rescans"] = *s.rescans;
    if (s.unexamined) summary["unexamined"] = *s.unexamined;
    if (style_.command == Command::Watch) {
      summary["first_walk"] = s.firstWalkStopped ? Json{{"complete", false}, {"found_not_looked_at", s.notReached}}
                                                 : Json{{"complete", true}};
    }
    if (s.hookFailures) summary["hook_failures"] = *s.hookFailures;
    if (!s.stoppedBy.empty()) summary["stopped_by"] = s.stoppedBy;
    if (style_.command != Command::System) {
      summary["interrupted"] = s.interrupted;
      if (s.interrupted) summary["interrupted_by"] = s.interruptedBy;
    }
    Stamp(summary);
    WriteJsonLine(out_, summary);
  }

 private:
  void Stamp(Json& object) const {
    if (style_.stamped) object["time"] = TimeStamp(std::chrono::system_clock::now());
  }

  std::FILE* out_;
  ReportStyle style_;
};

}  // namespace

std::unique_ptr<ReportWriter> MakeJsonReport(std::FILE* out, const ReportStyle& style) {
  return std::make_unique<JsonReport>(out, style);
}

}  // namespace kovrin::cli
