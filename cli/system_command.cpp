#include "cli/system_command.h"

#include "engine/cleanup_observer.h"
#include "engine/exceptions.h"
#include "platform/error_text.h"

namespace kovrin::cli {

namespace {

std::optional<Failure> ErrorOf(platform::ErrorCode code) {
  if (code == platform::kSuccess) return std::nullopt;
  return SystemFailure(code);
}

class ConsoleObserver : public CleanupObserver {
 public:
  ConsoleObserver(ReportWriter& writer, Summary& summary) : writer_(writer), summary_(summary) {}

  void DroppedFile(const std::string& path, FileOutcome outcome, platform::ErrorCode code) override {
    SystemStep step{SystemStepKind::File, path, 0, {}, StatusOf(outcome), ErrorOf(code)};
    if (outcome == FileOutcome::FolderIsLink) {
      step.error = Failure{code, "system32 is a link; nothing is deleted through it"};
    }
    Report(step);
  }

  void WormProcess(std::uint32_t id, const std::string& name, ProcessOutcome outcome,
                   platform::ErrorCode code) override {
    Report({SystemStepKind::Process, {}, id, name, StatusOf(outcome), ErrorOf(code)});
  }

  void ProcessListFailed(platform::ErrorCode code) override {
    Report({SystemStepKind::ProcessList, {}, 0, {}, SystemStatus::Error, SystemFailure(code)});
  }

 private:
  static SystemStatus StatusOf(FileOutcome outcome) {
    switch (outcome) {
      case FileOutcome::Deleted: return SystemStatus::Deleted;
      case FileOutcome::Absent: return SystemStatus::Absent;
      case FileOutcome::NotDeleted: return SystemStatus::NotDeleted;
      case FileOutcome::FolderIsLink: return SystemStatus::FolderIsLink;
      case FileOutcome::Present: return SystemStatus::Present;
    }
    return SystemStatus::Error;
  }

  static SystemStatus StatusOf(ProcessOutcome outcome) {
    switch (outcome) {
      case ProcessOutcome::Terminated: return SystemStatus::Terminated;
      case ProcessOutcome::NotTerminated: return SystemStatus::NotTerminated;
      case ProcessOutcome::Found: return SystemStatus::Found;
    }
    return SystemStatus::Error;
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
    const SystemStep step{SystemStepKind::WindowsFolder, {}, 0, {}, SystemStatus::Error, Failure{0, error.Message()}};
    summary.Add(step);
    writer.System(step);
  }
}

}  // namespace kovrin::cli
