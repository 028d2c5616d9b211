// Report lines for a person: the status, the page, what was found and done.
//
//   infected        site/index.html  marker at 2211, end tag rule cuts at 2105, removes 118 bytes
//   error           site/locked.html  error 32: The process cannot access the file ...

#include "cli/report/human_line.h"
#include "cli/report/path_encoding.h"
#include "cli/report/time_stamp.h"
#include "cli/report/wording.h"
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

// "a link to /data/uploads", or "a link" where it could not be read.
std::string LinkText(const PageReport& report) {
  return report.linkTarget.empty() ? std::string("a link") : "a link to " + DisplayPath(report.linkTarget);
}

// Why a folder was passed over, and what would take it in.
std::string SkippedDetails(const PageReport& report) {
  switch (report.skipReason) {
    case SkipReason::Period: return "named with a period: not searched (--hidden walks it)";
    case SkipReason::Link:
      return LinkText(report) + ": not followed (--follow-links follows it; or name the folder it leads to as a PATH)";
    case SkipReason::UntrustedLink:
      return LinkText(report) +
             ": not followed: another user could have placed it, or change a folder on its way (name the folder "
             "it leads to as a PATH to search it)";
    case SkipReason::SearchedAlready:
      return "searched already as " + DisplayPath(report.linkTarget) + ": not searched again";
    case SkipReason::Excluded: return "excluded by --exclude: not searched";
    case SkipReason::OtherFileSystem: return "on another file system: not searched (--one-file-system left it out)";
  }
  return "";
}

std::string Details(const PageReport& report) {
  if (report.subject == Subject::Skipped) return SkippedDetails(report);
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
      // The payload rule's cut begins before the worm's script: say how far.
      if (const std::int64_t before = report.cut->BeforePayload(); before > 0) {
        text += ", " + std::to_string(before) + " of them before the payload marker" +
                (done ? " (may have been page text)" : " (may be page text)");
      }
      if (report.status == PageStatus::MarkerRemains) text += ", and the marker stays";
    }
  } else if (report.status == PageStatus::NewVariant) {
    text += ", neither end tag nor payload marker";
  }
  if (report.error) {
    if (!text.empty()) text += "; ";
    if (report.subject == Subject::Folder) text += "folder not searched: ";
    if (report.subject == Subject::Path) text += "PATH not taken up: ";
    text += FailureText(*report.error);
  }
  if (report.writer) text += "; written by " + WriterText(*report.writer);
  return text;
}

// "149 pages, 37 repaired": what a first walk or a summary says first.
std::string FirstWalkCounts(const WatchEvent& event) {
  std::string text = Count(event.pages, "page", "pages") + ", " + std::to_string(event.infected) + " infected";
  if (event.repaired >= 0) text += ", " + std::to_string(event.repaired) + " repaired";
  return text;
}

// What the system clean-up looked at and did.
std::string SystemCounts(const Summary& s) {
  if (!s.windowsFolder) return "nothing looked at: no Windows folder";
  return "Windows folder " + DisplayPath(*s.windowsFolder) + ": " + Count(s.traces, "trace", "traces") + ", " +
         Count(s.filesDeleted, "file deleted", "files deleted") + ", " +
         Count(s.processesTerminated, "process terminated", "processes terminated");
}

// The second line of scan --show-cut: the ends of what the cut would take.
std::string ShownText(const PlannedCut& cut) {
  std::string text = "cut takes " + QuotedBytes(cut.shown->head);
  if (cut.shown->tail.empty()) return text;
  const auto between = static_cast<std::int64_t>(cut.removed - cut.shown->head.size() - cut.shown->tail.size());
  return text + " ..." + Count(between, "byte", "bytes") + "... " + QuotedBytes(cut.shown->tail);
}

// "; folders skipped: 2 named with a period (--hidden), 1 link (--follow-links); 3 other
// files (no mask matches)", or "" when nothing was passed over.
std::string SkippedText(const SkippedFolders& skipped) {
  if (skipped.Total() == 0 && skipped.maskedFiles == 0) return "";
  std::string text;
  const auto add = [&](std::int64_t count, const char* one, const char* many) {
    if (count == 0) return;
    text += (text.empty() ? "; folders skipped: " : ", ") + Count(count, one, many);
  };
  add(skipped.period, "named with a period (--hidden)", "named with a period (--hidden)");
  add(skipped.link, "link (--follow-links)", "links (--follow-links)");
  add(skipped.untrustedLink, "link another user could have placed", "links other users could have placed");
  add(skipped.searchedAlready, "reached again through a link", "reached again through links");
  add(skipped.excluded, "excluded", "excluded");
  add(skipped.otherFileSystem, "on another file system (--one-file-system)",
      "on other file systems (--one-file-system)");
  if (skipped.maskedFiles > 0) {
    text += "; " + Count(skipped.maskedFiles, "other file", "other files") + " (no mask matches)";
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
    Stamp();
    WriteHumanLine(out_, report.subject == Subject::Skipped ? "skipped" : StatusName(report.status), report.path,
                   Details(report));
    if (report.cut && report.cut->shown && report.cut->removed > 0) {
      std::fprintf(out_, "%-15s %s\n", "", ShownText(*report.cut).c_str());
    }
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
      case SystemStepKind::WindowsFolder:
        // Appended piece by piece: GCC 12 warns falsely on " " + a returned string here.
        subject = "Windows folder";
        if (!step.path.empty()) subject.append(" ").append(DisplayPath(step.path));
        break;
    }
    if (step.error) {
      subject += "  " + FailureText(*step.error);
    }
    std::fprintf(out_, "%-15s %s\n", SystemStatusName(step.status), subject.c_str());
  }

  void Event(const WatchEvent& event) override {
    if (style_.quiet) return;
    std::string details;
    switch (event.kind) {
      case WatchEventKind::Watching:
        if (event.backend == "fanotify") {
          details = "the whole file system it lies on is watched";
        } else if (event.backend == "inotify") {
          // The root's parent holds a watch too, for the root's own name.
          details = "its folders are watched (" + Count(event.folders, "watch", "watches") + ")";
        } else {
          details = "its folders are watched";
        }
        break;
      case WatchEventKind::Rescan: details = "walked again whole: " + event.reason; break;
      case WatchEventKind::Error: break;
      case WatchEventKind::FirstWalkDone:
        Stamp();
        std::fprintf(out_, "first walk done: %s; watching\n", FirstWalkCounts(event).c_str());
        return;
      case WatchEventKind::Renamed:
        details = "renamed from " + DisplayPath(event.from) + " after its repair; the journal follows it";
        break;
    }
    if (event.error) details += (details.empty() ? "" : "; ") + FailureText(*event.error);
    Stamp();
    WriteHumanLine(out_, EventName(event.kind), event.path, details);
  }

  void Finish(const Summary& s) override {
    if (style_.command == Command::System) {
      const std::string counts = SystemCounts(s) + ", " + Count(s.errors, "error", "errors");
      std::fprintf(out_, "system%s: %s in %.3f s\n", style_.dryRun ? " (dry run)" : "", counts.c_str(), s.seconds);
      return;
    }
    if (s.system) std::fprintf(out_, "system: %s\n", SystemCounts(s).c_str());
    std::string counts = Count(s.files, "page", "pages") + ", " + std::to_string(s.infected) + " infected, ";
    // A scan repairs nothing: no "0 repaired" to misread.
    if (style_.command == Command::Repair || (style_.command == Command::Watch && s.journal)) {
      counts += std::to_string(s.repaired) + " repaired, ";
    }
    counts += Count(s.newVariants, "new variant", "new variants") + ", " + std::to_string(s.markerRemains) +
              " marker remains, " + Count(s.errors, "error", "errors") + ", " + HumanSize(s.bytes) + " read";
    if (s.rescans) counts += ", " + Count(*s.rescans, "rescan", "rescans");
    if (s.hookFailures) counts += ", " + Count(*s.hookFailures, "hook failed", "hooks failed");
    std::string after;
    if (s.firstWalkStopped) {
      after += "; first walk stopped before its end: " + Count(s.notReached, "page", "pages") +
               " found and not looked at, and the folders it had not reached (the next start walks them)";
    }
    if (s.unexamined.value_or(0) > 0) {
      after += "; " + Count(*s.unexamined, "page", "pages") +
               " written just before the stop not looked at (the next start's first walk covers them)";
    }
    Stamp();
    std::fprintf(out_, "%s: %s in %.3f s%s%s%s\n", Heading(s).c_str(), counts.c_str(), s.seconds,
                 SkippedText(s.skipped).c_str(), after.c_str(), JournalText(s).c_str());
  }

 private:
  // A watch's lines begin with their time, as a log's do.
  void Stamp() const {
    if (style_.stamped) std::fprintf(out_, "%s ", TimeStamp(std::chrono::system_clock::now()).c_str());
  }

  // "repair", or "repair (interrupted: SIGTERM)".
  std::string Heading(const Summary& s) const {
    std::string heading = CommandName(style_.command);
    if (s.interrupted) heading += " (interrupted: " + s.interruptedBy + ")";
    if (!s.stoppedBy.empty()) heading += " (stopped: " + s.stoppedBy + ")";
    return heading;
  }

  std::FILE* out_;
  ReportStyle style_;
};

}  // namespace

std::unique_ptr<ReportWriter> MakeHumanReport(std::FILE* out, const ReportStyle& style) {
  return std::make_unique<HumanReport>(out, style);
}

}  // namespace kovrin::cli
