#include "platform/change_watch.h"

#include <algorithm>
#include <utility>

#include "platform/change_list.h"
#include "platform/pause.h"

// What the backends share: names, the walk's folder rule, the list of changes, and the
// patience with a writer that still holds its page.
namespace kovrin::platform {

const char* BackendName(WatchBackend backend) {
  switch (backend) {
    case WatchBackend::Inotify: return "inotify";
    case WatchBackend::Fanotify: return "fanotify";
    case WatchBackend::ReadDirectoryChanges: return "ReadDirectoryChangesW";
    case WatchBackend::None: break;
  }
  return "none";
}

bool OutsidePeriodFolders(const RelativePath& folder) {
  return folder.empty() || folder.back().empty() || folder.back().front() != '.';
}

bool EntersEvery(const FolderFilter& filter, const RelativePath& folder) {
  RelativePath prefix;
  prefix.reserve(folder.size());
  for (const std::string& name : folder) {
    prefix.push_back(name);
    if (filter ? !filter(prefix) : !OutsidePeriodFolders(prefix)) return false;
  }
  return true;
}

void AddChange(std::vector<Change>& changes, ChangeKind kind, RelativePath path, ErrorCode code, ChangeWriter writer) {
  if (!changes.empty()) {
    const Change& last = changes.back();
    if (last.kind == kind && last.code == code && last.path == path && last.writer.pid == writer.pid) return;
  }
  changes.push_back(Change{kind, std::move(path), code, std::move(writer)});
}

ErrorCode RetryWhileShared(const std::function<ErrorCode()>& attempt, std::uint32_t totalMs) {
  std::uint32_t waited = 0;
  std::uint32_t pause = 10;
  for (;;) {
    const ErrorCode code = attempt();
    if (code != kSharingViolation || waited >= totalMs) return code;
    const std::uint32_t step = std::min(pause, totalMs - waited);
    Pause(step);
    waited += step;
    pause = std::min<std::uint32_t>(pause * 2, 200);
  }
}

}  // namespace kovrin::platform
