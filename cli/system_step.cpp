#include "cli/system_step.h"

namespace kovrin::cli {

const char* SystemStatusName(SystemStatus status) {
  switch (status) {
    case SystemStatus::Deleted: return "deleted";
    case SystemStatus::Absent: return "absent";
    case SystemStatus::NotDeleted: return "not_deleted";
    case SystemStatus::FolderIsLink: return "folder_is_link";
    case SystemStatus::Present: return "present";
    case SystemStatus::Terminated: return "terminated";
    case SystemStatus::NotTerminated: return "not_terminated";
    case SystemStatus::Found: return "found";
    case SystemStatus::Error: return "error";
  }
  return "error";
}

}  // namespace kovrin::cli
