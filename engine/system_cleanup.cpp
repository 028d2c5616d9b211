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

std::string SystemDir(const std::string& windows) { return InFolder(windows, "system32"); }

// A directory of the same name is left alone: the existence test is false for it.
void DeleteIfPresent(const std::string& path) {
  if (platform::FileExists(path)) (void)platform::RemoveFile(path);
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

void KillProcessByName(const std::string& name) {
  std::vector<platform::ProcessEntry> processes;
  // A failed snapshot lists nothing, so nothing is terminated.
  (void)platform::ListProcesses(processes);
  const std::uint32_t self = platform::CurrentProcessId();
  for (const platform::ProcessEntry& process : processes) {
    // Renamed to the wanted name, this program would otherwise end its own run half-way.
    if (process.id == self) continue;
    if (ExecutableNameMatches(process.exeFile, name) || ExecutableNameMatches(process.imageName, name)) {
      (void)platform::EndProcess(process.id);
    }
  }
}

void CleanSystem() {
  const std::string windows = GetWindowsDir();
  const std::string system = SystemDir(windows);
  DeleteIfPresent(InFolder(system, "kernel.vbs"));
  DeleteIfPresent(InFolder(system, "TSP32v.dll"));
  DeleteIfPresent(InFolder(windows, "kernel.vbs"));
  DeleteIfPresent(InFolder(windows, "TSP32v.dll"));
  // The running worm is only asked to end; its executable may still be locked for the
  // deletes that follow, which then fail quietly until the next clean-up.
  KillProcessByName(kWormProcessName);
  DeleteIfPresent(InFolder(system, "kernel.exe"));
  DeleteIfPresent(InFolder(windows, "kernel.exe"));
}

void CheckSystemAtStart(UserMessage& message) {
  const std::string script = InFolder(SystemDir(GetWindowsDir()), "kernel.vbs");
  if (!platform::FileExists(script)) return;
  (void)platform::RemoveFile(script);
  message.Show(kInfectedMessage);
}

}  // namespace kovrin
