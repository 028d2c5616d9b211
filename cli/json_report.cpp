// JSON Lines: one object per page that is not clean, then one summary object.
//
//   {"type":"page","path":{"text":"site/index.html"},"status":"infected","marker_offset":2211,
//    "cut_offset":2105,"removed_bytes":118,"rule":"end_tag"}
//   {"type":"summary","command":"scan","files":3,...,"seconds":0.004}

#include <cmath>
#include <nlohmann/json.hpp>

#include "cli/path_encoding.h"
#include "cli/report_writer.h"

namespace kovrin::cli {

namespace {

using Json = nlohmann::ordered_json;

// A name that is not UTF-8 goes as its raw bytes, so that no name is ever mangled.
Json PathObject(const std::string& path) {
  if (IsValidUtf8(path)) return Json{{"text", path}};
  return Json{{"bytes", Base64(path)}};
}

void WriteLine(std::FILE* out, const Json& object) {
  // Paths are checked above; a system message in another code page must not stop the report.
  const std::string line = object.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
}

class JsonReport : public ReportWriter {
 public:
  JsonReport(std::FILE* out, const ReportStyle& style) : out_(out), style_(style) {}

  void Page(const PageReport& report) override {
    if (style_.quiet) return;
    Json object;
    object["type"] = report.folder ? "folder" : "page";
    object["path"] = PathObject(report.path);
    object["status"] = StatusName(report.status);
    if (report.markerOffset >= 0) object["marker_offset"] = report.markerOffset;
    if (report.cut) {
      object["cut_offset"] = report.cut->offset;
      object["removed_bytes"] = report.cut->removed;
      object["rule"] = RuleName(report.cut->rule);
    }
    if (report.error) object["error"] = Json{{"code", report.error->code}, {"message", report.error->message}};
    WriteLine(out_, object);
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
      case SystemStepKind::WindowsFolder: object["type"] = "windows_folder"; break;
    }
    object["status"] = step.status;
    if (step.error) object["error"] = Json{{"code", step.error->code}, {"message", step.error->message}};
    WriteLine(out_, object);
  }

  void Finish(const Summary& s) override {
    Json summary{{"type", "summary"}, {"command", style_.command}};
    if (style_.command != "system") {
      summary.update(Json{{"files", s.files},
                          {"infected", s.infected},
                          {"repaired", s.repaired},
                          {"new_variants", s.newVariants},
                          {"marker_remains", s.markerRemains}});
    }
    if (s.system) {
      summary.update(Json{{"dry_run", style_.dryRun},
                          {"traces", s.traces},
                          {"files_deleted", s.filesDeleted},
                          {"processes_terminated", s.processesTerminated}});
    }
    summary["errors"] = s.errors;
    if (style_.command != "system") summary["bytes"] = s.bytes;
    summary["seconds"] = std::round(s.seconds * 1000) / 1000;
    WriteLine(out_, summary);
  }

 private:
  std::FILE* out_;
  ReportStyle style_;
};

}  // namespace

std::unique_ptr<ReportWriter> MakeJsonReport(std::FILE* out, const ReportStyle& style) {
  return std::make_unique<JsonReport>(out, style);
}

}  // namespace kovrin::cli
