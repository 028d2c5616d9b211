#include "cli/system_command.h"

#include "engine/cleanup_report.h"
#include "engine/exceptions.h"
#include "platform/error_text.h"

namespace kovrin::cli {

namespace {

std::optional<PageError> ErrorOf(platform::ErrorCode code) {
  if (code == platform::kSuccess) return std::nullopt;
  return PageError{code, platform::SystemErrorText(code)};
}

class ConsoleObserver : public CleanupObserver {
 public:
  ConsoleObserver(ReportWriter& writer, Summary& summary) : writer_(writer), summary_(summary) {}

  void DroppedFile(const std::string& path, FileOutcome outcome, platform::ErrorCode code) override {
    SystemStep step{SystemStepKind::File, path, 0, {}, FileStatus(outcome), ErrorOf(code)};
    if (outcome == FileOutcome::kFolderIsLink) {
      step.error = PageError{code, "system32 is a link; nothing is deleted through it"};
    }
    Report(step);
  }

  void WormProcess(std::uint32_t id, const std::string& name, ProcessOutcome outcome,
                   platform::ErrorCode code) override {
    Report({SystemStepKind::Process, {}, id, name, ProcessStatus(outcome), ErrorOf(code)});
  }

  void ProcessListFailed(platform::ErrorCode code) override {
    Report({SystemStepKind::ProcessList, {}, 0, {}, "error", PageError{code, platform::SystemErrorText(code)}});
  }

 private:
  static const char* FileStatus(FileOutcome outcome) {
    switch (outcome) {
      case FileOutcome::kDeleted: return "deleted";
      case FileOutcome::kAbsent: return "absent";
      case FileOutcome::kNotDeleted: return "not_deleted";
      case FileOutcome::kFolderIsLink: return "folder_is_link";
      case FileOutcome::kPresent: return "present";
    }
    return "error";
  }

  static const char* ProcessStatus(ProcessOutcome outcome) {
    switch (outcome) {
      case ProcessOutcome::kTerminated: return "terminated";
      case ProcessOutcome::kNotTerminated: return "not_terminated";
      case ProcessOutcome::kFound: return "found";
    }
    return "error";
  }

  void Report(const SystemStep& step) {
    summary_.Add(step);
    writer_.System(step);
  }

  ReportWriter& writer_;
  Summary& summary_;
};

}  // namespace

void RunSystemCleanup(const SystemOptions& options, ReportWriter& writer, Summary& summary) {
  summary.system = true;
  ConsoleObserver observer(writer, summary);
  try {
    CleanSystem(CleanupOptions{options.windowsDir, options.dryRun, &observer});
  } catch (const Exception& error) {
    // No Windows folder: nothing was touched.
    const SystemStep step{SystemStepKind::WindowsFolder, {}, 0, {}, "error", PageError{0, error.Message()}};
    summary.Add(step);
    writer.System(step);
  }
}

}  // namespace kovrin::cli
