// JSON Lines: one object per page that is not clean, then one summary object.
//
//   {"type":"page","path":{"text":"site/index.html"},"status":"infected","marker_offset":2211,
//    "cut_offset":2105,"removed_bytes":118,"rule":"end_tag"}
//   {"type":"summary","command":"scan","files":3,...,"seconds":0.004}

#include <cmath>

#include "cli/report_lines.h"
#include "cli/report_writer.h"

namespace kovrin::cli {

namespace {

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
    WriteJsonLine(out_, object);
  }

  void Finish(const Summary& s) override {
    Json object{{"type", "summary"},
                {"command", style_.command},
                {"files", s.files},
                {"infected", s.infected},
                {"repaired", s.repaired},
                {"new_variants", s.newVariants},
                {"marker_remains", s.markerRemains},
                {"errors", s.errors},
                {"bytes", s.bytes},
                {"seconds", std::round(s.seconds * 1000) / 1000}};
    if (s.journal) object["journal"] = s.journal->empty() ? Json(nullptr) : PathObject(*s.journal);
    WriteJsonLine(out_, object);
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
