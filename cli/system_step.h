#pragma once
// What the console says about one step of the system clean-up.

#include <cstdint>
#include <optional>
#include <string>

#include "cli/page_report.h"

namespace kovrin::cli {

enum class SystemStepKind {
  File,           // a dropped file: deleted, absent, not_deleted, folder_is_link, present
  Process,        // a worm process: terminated, not_terminated, found
  ProcessList,    // the system gave no process snapshot: error
  WindowsFolder,  // the system gave no Windows folder: error, nothing done
};

struct SystemStep {
  SystemStepKind kind = SystemStepKind::File;
  std::string path;      // a file's
  std::uint32_t id = 0;  // a process's
  std::string name;      // a process's
  std::string status;    // the word scripts see
  std::optional<PageError> error;
};

}  // namespace kovrin::cli
