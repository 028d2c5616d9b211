#include "cli/page_report.h"

#include "cli/watch_event.h"
#include "platform/error_text.h"

namespace kovrin::cli {

Failure SystemFailure(platform::ErrorCode code, const std::string& context) {
  return Failure{code, context + platform::SystemErrorText(code), platform::OsErrorNumber(code)};
}

const char* StatusName(PageStatus status) {
  switch (status) {
    case PageStatus::Clean: return "clean";
    case PageStatus::Infected: return "infected";
    case PageStatus::Repaired: return "repaired";
    case PageStatus::NewVariant: return "new_variant";
    case PageStatus::MarkerRemains: return "marker_remains";
    case PageStatus::Error: return "error";
  }
  return "error";
}

const char* SkipReasonName(SkipReason reason) {
  switch (reason) {
    case SkipReason::Period: return "period";
    case SkipReason::Link: return "link";
    case SkipReason::UntrustedLink: return "untrusted_link";
    case SkipReason::SearchedAlready: return "searched_already";
    case SkipReason::Excluded: return "excluded";
    case SkipReason::OtherFileSystem: return "other_file_system";
  }
  return "";
}

const char* RuleName(CutRule rule) {
  switch (rule) {
    case CutRule::EndTag: return "end_tag";
    case CutRule::Payload: return "payload";
  }
  return "";
}

const char* EventName(WatchEventKind kind) {
  switch (kind) {
    case WatchEventKind::Watching: return "watching";
    case WatchEventKind::Rescan: return "rescan";
    case WatchEventKind::Error: return "error";
    case WatchEventKind::FirstWalkDone: return "first_walk_done";
    case WatchEventKind::Renamed: return "renamed";
  }
  return "error";
}

std::string WriterText(const PageWriter& writer) {
  const std::string user = (writer.user.empty() ? "uid " + std::to_string(writer.uid)
                                                : writer.user + " (uid " + std::to_string(writer.uid) + ")");
  if (!writer.process) return "the owner " + user;
  if (writer.gone) return "process " + std::to_string(writer.pid) + ", which ended before it could be named";
  return writer.name + " (process " + std::to_string(writer.pid) + ") as " + user;
}

}  // namespace kovrin::cli
