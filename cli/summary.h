#pragma once
// The counts of a run and the exit code a script acts on.

#include <cstdint>
#include <optional>
#include <string>

#include "cli/page_report.h"
#include "cli/system_step.h"

namespace kovrin::cli {

// Exit codes: nothing found; worm traces found or left; something could not be done.
inline constexpr int kExitClean = 0;
inline constexpr int kExitFound = 1;
inline constexpr int kExitTrouble = 2;

struct Summary {
  std::int64_t files = 0;     // pages the walk delivered (and PATHs that name nothing)
  std::int64_t infected = 0;  // pages holding the marker, whatever became of them
  std::int64_t repaired = 0;
  std::int64_t newVariants = 0;
  std::int64_t markerRemains = 0;
  std::int64_t errors = 0;  // pages and folders not read, cuts refused or failed
  std::int64_t bytes = 0;   // read while searching
  double seconds = 0;
  // repair: the journal of its cuts, "" when it kept none; scan: absent.
  std::optional<std::string> journal;
  // repair: none was kept because nothing was cut (rather than --no-journal).
  bool journalDropped = false;

  // The system clean-up, when it ran.
  bool system = false;
  std::int64_t traces = 0;  // dropped files and worm processes found
  std::int64_t filesDeleted = 0;
  std::int64_t processesTerminated = 0;

  void Add(const PageReport& report);
  void Add(const SystemStep& step);
};

enum class ExitRule {
  Scan,    // 1: infected pages found
  Repair,  // 1: infected pages left (new variants, marker remains)
  System,  // 1: worm traces found
};

// 2 when anything could not be done; otherwise 1 as the rule says; otherwise 0.
int ExitCode(const Summary& summary, ExitRule rule);

}  // namespace kovrin::cli
