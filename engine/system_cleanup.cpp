#include "engine/system_cleanup.h"

#include <vector>

#include "engine/cleanup_observer.h"
#include "engine/exceptions.h"
#include "engine/process_name.h"
#include "platform/error_text.h"
#include "platform/file_exists.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/remove_file.h"
#include "platform/windows_dir.h"

namespace kovrin {

namespace {

std::string InFolder(const std::string& folder, const char* name) { return folder + platform::PathSeparator() + name; }

std::string SystemDir(const std::string& windows) { return InFolder(windows, kSystemFolderName); }

// One dropped file, deleted when the existence test finds it: a directory of the same
// name is left alone, the test being false for it. In system32 no delete goes through
// a link; a Windows folder that is a link is the user's own choice of folder.
FileOutcome DeleteIfPresent(const std::string& folder, const char* name, bool inSystem, bool dryRun,
                            platform::ErrorCode& code) {
  code = platform::kSuccess;
  const std::string path = InFolder(folder, name);
  if (!platform::FileExists(path)) return FileOutcome::Absent;
  if (dryRun) return FileOutcome::Present;
  code = inSystem ? platform::RemoveFileInFolder(folder, name) : platform::RemoveFile(path);
  if (code == platform::kSuccess) return FileOutcome::Deleted;
  if (inSystem && code == platform::kReparsePointEncountered) {
    code = platform::kSuccess;
    return FileOutcome::FolderIsLink;
  }
  return FileOutcome::NotDeleted;
}

void EndProcessesNamed(const std::string& name, bool dryRun, CleanupObserver* observer) {
  std::vector<platform::ProcessEntry> processes;
  // A failed snapshot lists nothing, so nothing is terminated.
  if (const platform::ErrorCode code = platform::ListProcesses(processes); code != platform::kSuccess) {
    if (observer != nullptr) observer->ProcessListFailed(code);
    return;
  }
  const std::uint32_t self = platform::CurrentProcessId();
  for (const platform::ProcessEntry& process : processes) {
    // Renamed to the wanted name, this program would otherwise end its own run half-way.
    if (process.id == self || !ProcessMatches(process, name)) continue;
    if (dryRun) {
      if (observer != nullptr) observer->WormProcess(process.id, process.exeFile, ProcessOutcome::Found, 0);
      continue;
    }
    const platform::ErrorCode code = platform::EndProcess(process);
    if (observer != nullptr) {
      observer->WormProcess(process.id, process.exeFile,
                            code == platform::kSuccess ? ProcessOutcome::Terminated : ProcessOutcome::NotTerminated,
                            code);
    }
  }
}

}  // namespace

std::string GetWindowsDir() {
  std::string directory;
  const platform::ErrorCode code = platform::WindowsDirectory(directory);
  if (code != platform::kSuccess) throw Exception(platform::SystemErrorText(code));
  // An empty answer without an error: the system's text for code 0 would read as a
  // success, and the paths below would start at the root of the current drive.
  if (directory.empty()) throw Exception("The system reports no Windows directory");
  return directory;
}

void KillProcessByName(const std::string& name) { EndProcessesNamed(name, false, nullptr); }

void CleanSystem(const CleanupOptions& options) {
  const std::string windows = options.windowsDir.empty() ? GetWindowsDir() : options.windowsDir;
  const std::string system = SystemDir(windows);
  for (const CleanupStep& step : kCleanupSteps) {
    if (step.kind == CleanupStep::Kind::WormProcesses) {
      // The running worm is only asked to end; its executable may still be locked for
      // the deletes that follow, which then fail until the next clean-up.
      EndProcessesNamed(step.name, options.dryRun, options.observer);
      continue;
    }
    const bool inSystem = step.kind == CleanupStep::Kind::SystemFile;
    const std::string& folder = inSystem ? system : windows;
    platform::ErrorCode code = platform::kSuccess;
    const FileOutcome outcome = DeleteIfPresent(folder, step.name, inSystem, options.dryRun, code);
    if (options.observer != nullptr) options.observer->DroppedFile(InFolder(folder, step.name), outcome, code);
  }
}

void CleanSystem() { CleanSystem(CleanupOptions{}); }

static_assert(kStartupCheckStep.kind == CleanupStep::Kind::SystemFile);

void CheckSystemAtStart(UserMessage& message) {
  const std::string system = SystemDir(GetWindowsDir());
  if (!platform::FileExists(InFolder(system, kStartupCheckStep.name))) return;
  (void)platform::RemoveFileInFolder(system, kStartupCheckStep.name);
  message.Show(kInfectedMessage);
}

}  // namespace kovrin
