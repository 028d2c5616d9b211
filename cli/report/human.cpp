// Report lines for a person: the status, the page, what was found and done.
//
//   infected        site/index.html  marker at 2211, end tag rule cuts at 2105, removes 118 bytes
//   error           site/locked.html  error 32: The process cannot access the file ...

#include <cinttypes>

#include "cli/report/lines.h"
#include "cli/report/path_encoding.h"
#include "cli/report/writer.h"

namespace kovrin::cli {

namespace {

const char* RuleText(CutRule rule) {
  switch (rule) {
    case CutRule::EndTag: return "end tag";
    case CutRule::Payload: return "payload";
  }
  return "";
}

std::string Details(const PageReport& report) {
  std::string text;
  if (report.markerOffset >= 0) text = "marker at " + std::to_string(report.markerOffset);
  const bool done = report.status == PageStatus::Repaired;
  if (report.cut) {
    text += std::string(", ") + RuleText(report.cut->rule) + (done ? " rule cut at " : " rule cuts at ") +
            std::to_string(report.cut->offset);
    if (report.cut->removed == 0) {
      text += ", which removes nothing";
    } else {
      text += (done ? ", removed " : ", removes ") + std::to_string(report.cut->removed) + " bytes";
      if (report.status == PageStatus::MarkerRemains) text += ", and the marker stays";
    }
  } else if (report.status == PageStatus::NewVariant) {
    text += ", neither end tag nor payload marker";
  }
  if (report.error) {
    if (!text.empty()) text += "; ";
    if (report.folder) text += "folder not searched: ";
    text += FailureText(*report.error);
  }
  return text;
}

std::string JournalText(const Summary& s) {
  if (!s.journal) return "";
  if (!s.journal->empty()) return "; journal " + DisplayPath(*s.journal);
  return s.journalDropped ? "; no journal kept: nothing was cut" : "; no journal";
}

class HumanReport : public ReportWriter {
 public:
  HumanReport(std::FILE* out, const ReportStyle& style) : out_(out), style_(style) {}

  void Page(const PageReport& report) override {
    if (style_.quiet) return;
    WriteHumanLine(out_, StatusName(report.status), report.path, Details(report));
  }

  void System(const SystemStep& step) override {
    if (style_.quiet) return;
    std::string subject;
    switch (step.kind) {
      case SystemStepKind::File: subject = DisplayPath(step.path); break;
      case SystemStepKind::Process:
        subject = "process " + std::to_string(step.id) + " " + DisplayPath(step.name);
        break;
      case SystemStepKind::ProcessList: subject = "process list"; break;
      case SystemStepKind::WindowsFolder: subject = "Windows folder"; break;
    }
    if (step.error) {
      subject += "  " + FailureText(*step.error);
    }
    std::fprintf(out_, "%-15s %s\n", SystemStatusName(step.status), subject.c_str());
  }

  void Finish(const Summary& s) override {
    if (style_.command == Command::System) {
      std::fprintf(out_,
                   "system%s: %" PRId64 " traces, %" PRId64 " files deleted, %" PRId64 " processes terminated, %" PRId64
                   " errors in %.3f s\n",
                   style_.dryRun ? " (dry run)" : "", s.traces, s.filesDeleted, s.processesTerminated, s.errors,
                   s.seconds);
      return;
    }
    if (s.system) {
      std::fprintf(out_, "system: %" PRId64 " traces, %" PRId64 " files deleted, %" PRId64 " processes terminated\n",
                   s.traces, s.filesDeleted, s.processesTerminated);
    }
    std::fprintf(out_,
                 "%s: %" PRId64 " files, %" PRId64 " infected, %" PRId64 " repaired, %" PRId64 " new variants, %" PRId64
                 " marker remains, %" PRId64 " errors, %" PRId64 " bytes read in %.3f s%s\n",
                 CommandName(style_.command), s.files, s.infected, s.repaired, s.newVariants, s.markerRemains, s.errors,
                 s.bytes, s.seconds, JournalText(s).c_str());
  }

 private:
  std::FILE* out_;
  ReportStyle style_;
};

}  // namespace

std::unique_ptr<ReportWriter> MakeHumanReport(std::FILE* out, const ReportStyle& style) {
  return std::make_unique<HumanReport>(out, style);
}

}  // namespace kovrin::cli
