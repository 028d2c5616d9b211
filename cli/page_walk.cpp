#include "cli/page_walk.h"

#include <utility>

#include "discovery/collect_files.h"
#include "engine/exceptions.h"
#include "platform/directory_search.h"
#include "platform/file_exists.h"
#include "platform/path.h"

namespace kovrin::cli {

namespace {

using Root = std::shared_ptr<const std::string>;

// An entry the walk answers itself: an error on a folder or on a PATH.
WalkItem ErrorItem(const Root& root, const std::string& path, bool folder, Failure failure) {
  auto report = std::make_unique<PageReport>();
  report->folder = folder;
  report->path = path;
  report->status = PageStatus::Error;
  report->error = std::move(failure);
  return WalkItem{root, path, std::move(report)};
}

// A folder is what a directory search can list (even when nothing matches, as at the
// root of an empty drive); code receives why the search failed otherwise.
bool IsFolder(const std::string& path, platform::ErrorCode& code) {
  std::string pattern = path;
  if (!platform::IsSeparator(pattern.back())) pattern += platform::PathSeparator();
  platform::DirectorySearch search;
  platform::FoundEntry entry;
  code = search.First(pattern + "*.*", platform::kAttrDirectory | platform::kAttrHidden | platform::kAttrSystem, entry);
  return code == platform::kSuccess || code == platform::kFileNotFound;
}

void WalkFolder(const std::string& path, const std::string& mask, const Emit& emit, const WalkCheckpoint& checkpoint) {
  const Root root = std::make_shared<const std::string>(path);
  std::vector<std::string> found;
  const auto visited = [&](const std::string& folder, platform::ErrorCode code) {
    for (std::string& page : found) emit(WalkItem{root, std::move(page), nullptr});
    found.clear();
    if (code != platform::kSuccess) emit(ErrorItem(root, folder, true, SystemFailure(code)));
    if (checkpoint) checkpoint();
  };
  try {
    CollectFiles(found, path, mask, visited);
  } catch (const EInOutError& error) {
    emit(ErrorItem(root, path, true, SystemFailure(error.ErrorCode())));
  } catch (const EOutOfMemory&) {
    emit(ErrorItem(root, path, true, SystemFailure(platform::kNotEnoughMemory)));
  }
}

}  // namespace

void WalkPaths(const std::vector<std::string>& paths, const std::string& mask, const Emit& emit,
               const WalkCheckpoint& checkpoint) {
  for (const std::string& path : paths) {
    platform::ErrorCode searched = platform::kSuccess;
    if (path.empty()) {
      emit(ErrorItem(nullptr, path, false, SystemFailure(platform::kPathNotFound)));
      continue;
    }
    if (IsFolder(path, searched)) {
      WalkFolder(path, mask, emit, checkpoint);
      continue;
    }
    // In the system's words now, before the next look replaces its cause.
    Failure notSearched = SystemFailure(searched);
    platform::ErrorCode missing = platform::kSuccess;
    switch (platform::ProbeFile(path, &missing)) {
      case platform::FileKind::Regular:
      case platform::FileKind::Special:
        // A pipe or a device is searched like a page and refused by the open.
        emit(WalkItem{std::make_shared<const std::string>(platform::FolderOf(path)), path, nullptr});
        break;
      // A folder that the search could not list, with the search's reason.
      case platform::FileKind::Directory: emit(ErrorItem(nullptr, path, true, std::move(notSearched))); break;
      case platform::FileKind::Missing: emit(ErrorItem(nullptr, path, false, SystemFailure(missing))); break;
    }
  }
}

}  // namespace kovrin::cli
