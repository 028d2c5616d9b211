#include "cli/page_walk.h"

#include <utility>

#include "discovery/collect_files.h"
#include "engine/exceptions.h"
#include "platform/directory_search.h"
#include "platform/error_text.h"
#include "platform/file_exists.h"
#include "platform/path.h"

namespace kovrin::cli {

namespace {

PageReport ErrorReport(std::string path, bool folder, platform::ErrorCode code) {
  PageReport report;
  report.folder = folder;
  report.path = std::move(path);
  report.status = PageStatus::Error;
  report.error = PageError{code, platform::SystemErrorText(code)};
  return report;
}

bool IsSeparator(char c) {
  const char separator = platform::PathSeparator();
  return c == separator || (separator == '\\' && (c == '/' || c == ':'));
}

// The folder part of a file's path as typed, with its separator; "" for a bare name.
std::string FolderOf(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && !IsSeparator(path[end - 1])) --end;
  return path.substr(0, end);
}

// A folder is what a directory search can list (even when nothing matches, as at the
// root of an empty drive).
bool IsFolder(const std::string& path) {
  std::string pattern = path;
  if (!IsSeparator(pattern.back())) pattern += platform::PathSeparator();
  platform::DirectorySearch search;
  platform::FoundEntry entry;
  const platform::ErrorCode code =
      search.First(pattern + "*.*", platform::kAttrDirectory | platform::kAttrHidden | platform::kAttrSystem, entry);
  return code == platform::kSuccess || code == platform::kFileNotFound;
}

void WalkFolder(const std::string& root, const std::string& mask, const Emit& emit) {
  std::vector<std::string> found;
  const auto visited = [&](const std::string& folder, platform::ErrorCode code) {
    for (std::string& page : found) emit(WalkItem{root, std::move(page), std::nullopt});
    found.clear();
    if (code != platform::kSuccess) emit(WalkItem{root, folder, ErrorReport(folder, true, code)});
  };
  try {
    CollectFiles(found, root, mask, visited);
  } catch (const EInOutError& error) {
    emit(WalkItem{root, root, ErrorReport(root, true, error.ErrorCode())});
  } catch (const EOutOfMemory&) {
    emit(WalkItem{root, root, ErrorReport(root, true, platform::kNotEnoughMemory)});
  }
}

}  // namespace

void WalkPaths(const std::vector<std::string>& paths, const std::string& mask, const Emit& emit) {
  for (const std::string& path : paths) {
    if (path.empty()) {
      emit(WalkItem{path, path, ErrorReport(path, false, platform::kPathNotFound)});
    } else if (IsFolder(path)) {
      WalkFolder(path, mask, emit);
    } else if (platform::FileExists(path)) {
      // A pipe or a device is searched like a page and refused by the open.
      emit(WalkItem{FolderOf(path), path, std::nullopt});
    } else {
      emit(WalkItem{path, path, ErrorReport(path, false, platform::kFileNotFound)});
    }
  }
}

}  // namespace kovrin::cli
