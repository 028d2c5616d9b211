#pragma once
// Everything a repair run works on, in memory, with the system clean-up bound to a
// recorder; the files it repairs are real.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/repair_run.h"
#include "support/fakes.h"

namespace kovrin::test {

struct RepairRig {
  RepairRig() = default;
  explicit RepairRig(std::vector<std::string> paths) : files(std::move(paths)) {}

  void Run() {
    RepairFiles(
        files, log, progress, message, pump, [this] { Clean(); }, start);
  }

  void Clean() {
    ++cleanings;
    if (onClean) onClean();
  }

  MemoryFileList files;
  MemoryReportLog log;
  MemoryProgress progress;
  RecordingUserMessage message;
  ScriptedPump pump;
  int cleanings = 0;
  std::function<void()> onClean;
  const HeldFolder* start = nullptr;  // the start folder Find Files held, if any
};

// The closing message of a run that cut count files.
inline std::string Closing(int count) { return std::to_string(count) + " Infected File Found and Repaired."; }

}  // namespace kovrin::test
