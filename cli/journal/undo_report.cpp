// Undo's report lines, in the shape of the other commands':
//
//   restored        site/index.html  record 2: 118 bytes put back after byte 2105
//   {"type":"page","path":{"text":"site/index.html"},"status":"restored","record":2,
//    "length":2223,"cut_offset":2105,"removed_bytes":118}
//   damaged         repair.journal  record 3 (byte 5120): incomplete: the journal ends inside it
//   undo: 2 records, 1 restored, 1 intact, 0 changed since, 0 errors, journal damaged, in 0.004 s

#include <cerrno>
#include <cinttypes>
#include <cmath>

#include "cli/journal/journal_list.h"
#include "cli/journal/undo.h"
#include "cli/report/human_line.h"
#include "cli/report/json_line.h"
#include "cli/report/wording.h"

namespace kovrin::cli {

namespace {

// A restore that finishes what a stopped undo began.
std::string Resumed(const UndoReport& report) {
  if (report.resumedFrom < 0) return "";
  return ", finishing an undo that was stopped at byte " + std::to_string(report.resumedFrom);
}

const char* ProblemStatus(const JournalProblem& problem) {
  switch (problem.kind) {
    case JournalProblemKind::Damaged: return "damaged";
    case JournalProblemKind::Refused: return "refused";
    case JournalProblemKind::Error: break;
  }
  return "error";
}

std::string Details(const UndoReport& report) {
  std::string text = "record " + std::to_string(report.record) + ": ";
  const std::string removed = std::to_string(report.length - report.cut) + " bytes";
  switch (report.status) {
    case UndoStatus::Restored:
      return text + removed + " put back after byte " + std::to_string(report.cut) + Resumed(report);
    case UndoStatus::Restorable:
      return text + removed + " would be put back after byte " + std::to_string(report.cut) + Resumed(report);
    case UndoStatus::Intact: return text + "already as before the cut, " + std::to_string(report.length) + " bytes";
    case UndoStatus::ChangedSince:
      return text + "changed since the repair: " + std::to_string(report.found) + " bytes, neither the " +
             std::to_string(report.cut) + " bytes the cut left nor the " + std::to_string(report.length) +
             " before it; left alone";
    case UndoStatus::Error: break;
  }
  if (report.error) text += FailureText(*report.error);
  return text;
}

const char* JournalCondition(const UndoSummary& s) {
  if (s.refused) return "journal refused";
  if (s.damaged) return "journal damaged";
  return s.unread ? "journal not read to its end" : "journal whole";
}

class HumanUndoReport : public UndoReportWriter {
 public:
  HumanUndoReport(std::FILE* out, bool quiet) : out_(out), quiet_(quiet) {}

  void Chosen(const std::string& journal, std::int64_t started) override {
    if (quiet_) return;
    WriteHumanLine(out_, "journal", journal, "the newest, of the repair started " + UtcText(started));
  }

  void PassedOver(const std::string& journal, const std::string& why) override {
    WriteHumanLine(out_, "passed_over", journal, "newer, but " + why + "; not undone");
  }

  void Journal(const std::string& journal, const JournalProblem& problem) override {
    std::string details = FailureText(Failure{problem.code, problem.message});
    if (problem.offset >= 0) details += "; nothing after it is read";
    WriteHumanLine(out_, ProblemStatus(problem), journal, details);
  }

  void Page(const UndoReport& report) override {
    if (quiet_) return;
    WriteHumanLine(out_, UndoStatusName(report.status), report.path, Details(report));
  }

  void Finish(const UndoSummary& s) override {
    // "undo", or "undo (interrupted: SIGTERM)" with the records not reached.
    std::string heading = s.dryRun ? "undo --dry-run" : "undo";
    std::string notReached;
    if (s.interrupted) {
      heading += " (interrupted: " + s.interruptedBy + ")";
      notReached = ", " + std::to_string(s.notReached) + " not reached";
    }
    std::fprintf(out_, "%s: %s, %" PRId64 " %s, %" PRId64 " intact, %" PRId64 " changed since, %s%s, %s, in %.3f s\n",
                 heading.c_str(), Count(s.records, "record", "records").c_str(), s.restored,
                 s.dryRun ? "restorable" : "restored", s.intact, s.changedSince,
                 Count(s.errors, "error", "errors").c_str(), notReached.c_str(), JournalCondition(s), s.seconds);
  }

 private:
  std::FILE* out_;
  bool quiet_;
};

class JsonUndoReport : public UndoReportWriter {
 public:
  JsonUndoReport(std::FILE* out, bool quiet) : out_(out), quiet_(quiet) {}

  void Chosen(const std::string& journal, std::int64_t started) override {
    if (quiet_) return;
    WriteJsonLine(
        out_,
        Json{{"type", "journal"}, {"path", PathObject(journal)}, {"status", "chosen"}, {"started", UtcIso(started)}});
  }

  void PassedOver(const std::string& journal, const std::string& why) override {
    WriteJsonLine(
        out_, Json{{"type", "journal"}, {"path", PathObject(journal)}, {"status", "passed_over"}, {"message", why}});
  }

  void Journal(const std::string& journal, const JournalProblem& problem) override {
    Json object{{"type", "journal"}, {"path", PathObject(journal)}, {"status", ProblemStatus(problem)}};
    if (problem.offset >= 0) {
      object["record"] = problem.record;
      object["offset"] = problem.offset;
    }
    object["message"] = problem.message;
    if (problem.code != 0) object["error"] = FailureObject(Failure{problem.code, problem.message});
    WriteJsonLine(out_, object);
  }

  void Page(const UndoReport& report) override {
    if (quiet_) return;
    Json object{{"type", "page"},
                {"path", PathObject(report.path)},
                {"status", UndoStatusName(report.status)},
                {"record", report.record},
                {"length", report.length},
                {"cut_offset", report.cut},
                {"removed_bytes", report.length - report.cut}};
    if (report.status == UndoStatus::ChangedSince) object["found_length"] = report.found;
    if (report.resumedFrom >= 0) object["resumed_from"] = report.resumedFrom;
    if (report.error) object["error"] = FailureObject(*report.error);
    WriteJsonLine(out_, object);
  }

  void Finish(const UndoSummary& s) override {
    Json summary{{"type", "summary"},
                 {"command", "undo"},
                 {"journal", PathObject(s.journal)},
                 {"dry_run", s.dryRun},
                 {"records", s.records},
                 {"restored", s.restored},
                 {"intact", s.intact},
                 {"changed_since", s.changedSince},
                 {"errors", s.errors},
                 {"damaged", s.damaged},
                 {"refused", s.refused},
                 {"interrupted", s.interrupted},
                 {"not_reached", s.notReached},
                 {"seconds", std::round(s.seconds * 1000) / 1000}};
    if (s.interrupted) summary["interrupted_by"] = s.interruptedBy;
    WriteJsonLine(out_, summary);
  }

 private:
  std::FILE* out_;
  bool quiet_;
};

// Every line flushed as it goes out, so that a reader of a pipe sees each page as it
// comes and a run stopped later loses none; the first line that cannot be written
// stops the undo.
class WatchedUndoReport : public UndoReportWriter {
 public:
  WatchedUndoReport(std::unique_ptr<UndoReportWriter> report, std::FILE* out, RunStop& stop)
      : report_(std::move(report)), out_(out), stop_(stop) {}

  void Chosen(const std::string& journal, std::int64_t started) override {
    report_->Chosen(journal, started);
    Check();
  }
  void PassedOver(const std::string& journal, const std::string& why) override {
    report_->PassedOver(journal, why);
    Check();
  }
  void Journal(const std::string& journal, const JournalProblem& problem) override {
    report_->Journal(journal, problem);
    Check();
  }
  void Page(const UndoReport& report) override {
    report_->Page(report);
    Check();
  }
  void Finish(const UndoSummary& summary) override {
    report_->Finish(summary);
    std::fflush(out_);
  }

 private:
  void Check() {
    if (failed_) return;
    if (std::fflush(out_) == 0 && !std::ferror(out_)) return;
    failed_ = true;
    stop_.Request(OutputFailure(errno));
  }

  std::unique_ptr<UndoReportWriter> report_;
  std::FILE* out_;
  RunStop& stop_;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<UndoReportWriter> WatchUndoReport(std::unique_ptr<UndoReportWriter> report, std::FILE* out,
                                                  RunStop& stop) {
  return std::make_unique<WatchedUndoReport>(std::move(report), out, stop);
}

std::unique_ptr<UndoReportWriter> MakeHumanUndoReport(std::FILE* out, bool quiet) {
  return std::make_unique<HumanUndoReport>(out, quiet);
}

std::unique_ptr<UndoReportWriter> MakeJsonUndoReport(std::FILE* out, bool quiet) {
  return std::make_unique<JsonUndoReport>(out, quiet);
}

}  // namespace kovrin::cli
