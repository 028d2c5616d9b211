#include "engine/system_cleanup.h"

#include <vector>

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

std::string InFolder(const std::string& folder, const char* name) {
  return folder + platform::PathSeparator() + name;
}

std::string SystemDir(const std::string& windows) { return InFolder(windows, kSystemFolderName); }

// One dropped file, deleted when the existence test finds it: a directory of the same
// name is left alone, the test being false for it. In system32 no delete goes through
// a link; a Windows folder that is a link is the user's own choice of folder.
void DeleteIfPresent(const std::string& folder, const char* name, bool inSystem) {
  const std::string path = InFolder(folder, name);
  if (!platform::FileExists(path)) return;
  (void)(inSystem ? platform::RemoveFileInFolder(folder, name) : platform::RemoveFile(path));
}

}  // namespace

std::string GetWindowsDir() {
  std::string directory;
  const platform::ErrorCode code = platform::WindowsDirectory(directory);
  if (code != platform::kSuccess) throw Exception(platform::SystemErrorText(code));
  return directory;
}

void KillProcessByName(const std::string& name) {
  std::vector<platform::ProcessEntry> processes;
  // A failed snapshot lists nothing, so nothing is terminated.
  (void)platform::ListProcesses(processes);
  const std::uint32_t self = platform::CurrentProcessId();
  for (const platform::ProcessEntry& process : processes) {
    // Renamed to the wanted name, this program would otherwise end its own run half-way.
    if (process.id == self || !ProcessMatches(process, name)) continue;
    (void)platform::EndProcess(process);
  }
}

void CleanSystem() {
  const std::string windows = GetWindowsDir();
  const std::string system = SystemDir(windows);
  for (const CleanupStep& step : kCleanupSteps) {
    if (step.kind == CleanupStep::Kind::kWormProcesses) {
      // The running worm is only asked to end; its executable may still be locked for
      // the deletes that follow, which then fail quietly until the next clean-up.
      KillProcessByName(step.name);
      continue;
    }
    const bool inSystem = step.kind == CleanupStep::Kind::kSystemFile;
    DeleteIfPresent(inSystem ? system : windows, step.name, inSystem);
  }
}

static_assert(kStartupCheckStep.kind == CleanupStep::Kind::kSystemFile);

void CheckSystemAtStart(UserMessage& message) {
  const std::string system = SystemDir(GetWindowsDir());
  if (!platform::FileExists(InFolder(system, kStartupCheckStep.name))) return;
  (void)platform::RemoveFileInFolder(system, kStartupCheckStep.name);
  message.Show(kInfectedMessage);
}

}  // namespace kovrin
