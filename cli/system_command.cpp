#include "cli/system_command.h"

#include "engine/cleanup_observer.h"
#include "engine/exceptions.h"
#include "engine/system_cleanup.h"
#include "platform/error_text.h"
#include "platform/file_exists.h"
#include "platform/windows_dir.h"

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

// What to do about a Windows folder that is not there.
std::string Remedy(bool named) {
  std::string text = "; ";
  if (named) return text.append("name the Windows folder (the one that holds system32) with --windows-dir");
  return text.append("this is ")
      .append(platform::WindowsDirectoryOrigin())
      .append("; name another Windows folder with --windows-dir");
}

// Why folder cannot be the Windows folder to look in, or nothing when it can.
std::optional<Failure> NotAWindowsFolder(const std::string& folder, bool named) {
  platform::ErrorCode missing = platform::kSuccess;
  switch (platform::ProbeFile(folder, &missing)) {
    case platform::FileKind::Directory: return std::nullopt;
    case platform::FileKind::Missing: {
      Failure failure = SystemFailure(missing, "nothing looked at: ");
      failure.message += Remedy(named);
      return failure;
    }
    case platform::FileKind::Regular:
    case platform::FileKind::Special: break;
  }
  return Failure{platform::kDirectoryInvalid, "nothing looked at: a file, not a folder" + Remedy(named)};
}

}  // namespace

void RunSystemCleanup(const SystemOptions& options, ReportWriter& writer, Summary& summary) {
  summary.system = true;
  const bool named = !options.windowsDir.empty();
  std::string windows = options.windowsDir;
  std::optional<Failure> failure;
  if (!named) {
    try {
      windows = GetWindowsDir();
    } catch (const Exception& error) {
      failure = Failure{0, "nothing looked at: " + error.Message() + Remedy(false)};
    }
  }
  if (!failure) failure = NotAWindowsFolder(windows, named);
  if (failure) {
    const SystemStep step{SystemStepKind::WindowsFolder, windows, 0, {}, SystemStatus::Error, std::move(failure)};
    summary.Add(step);
    writer.System(step);
    return;
  }
  summary.windowsFolder = windows;
  ConsoleObserver observer(writer, summary);
  CleanSystem(CleanupOptions{windows, options.dryRun, &observer});
}

}  // namespace kovrin::cli
