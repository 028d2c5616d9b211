#pragma once
// The worm's traces on the system: the files it drops into the Windows folder and its
// system32, the name its process runs under, and the order in which the clean-up
// removes them.

namespace kovrin {

inline constexpr char kWormScript[] = "kernel.vbs";
inline constexpr char kWormLibrary[] = "TSP32v.dll";
inline constexpr char kWormProcessName[] = "kernel.exe";
inline constexpr char kSystemFolderName[] = "system32";

// One step of the clean-up: a dropped file to delete, by its folder and name, or the
// termination of every process of the worm's name.
struct CleanupStep {
  enum class Kind { SystemFile, WindowsFile, WormProcesses };
  Kind kind;
  const char* name;
};

// The steps in the clean-up's order. The executable goes last: its process is asked
// to end first, and a running program's file may be locked.
inline constexpr CleanupStep kCleanupSteps[] = {
    {CleanupStep::Kind::SystemFile, kWormScript},         {CleanupStep::Kind::SystemFile, kWormLibrary},
    {CleanupStep::Kind::WindowsFile, kWormScript},        {CleanupStep::Kind::WindowsFile, kWormLibrary},
    {CleanupStep::Kind::WormProcesses, kWormProcessName}, {CleanupStep::Kind::SystemFile, kWormProcessName},
    {CleanupStep::Kind::WindowsFile, kWormProcessName},
};

// The start-up check looks for the first step's file only: the script in system32.
inline constexpr const CleanupStep& kStartupCheckStep = kCleanupSteps[0];

}  // namespace kovrin
