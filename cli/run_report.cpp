#include "cli/run_report.h"

#include "cli/system_log.h"
#include "cli/terminal.h"

namespace kovrin::cli {

RunReport::RunReport(const Options& options, const ReportStyle& style, std::FILE* out, std::FILE* err, RunStop& stop,
                     const std::string& journal)
    : base_(options.json ? MakeJsonReport(out, style) : MakeHumanReport(out, style)) {
  ReportWriter* report = base_.get();
  if (IsJournalStream(out)) report = &levels_.emplace(*report, out);
  systemLog_ = MakeSystemLogReport(*report, out);
  if (systemLog_) report = systemLog_.get();
  if (!options.onFinding.empty()) {
    HookSettings settings;
    settings.programs = options.onFinding;
    settings.timeLimitMs = options.onFindingTimeout * 1000;
    hooks_.emplace(settings, err);
    report = &notifying_.emplace(*report, style.command, std::vector<PageEventSink*>{&*hooks_}, journal);
  }
  watched_.emplace(*report, out, stop);
}

void RunReport::FinishHooks(Summary& summary) {
  if (hooks_) summary.hookFailures = hooks_->Finish();
}

}  // namespace kovrin::cli
