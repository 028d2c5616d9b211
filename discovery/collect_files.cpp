#include "discovery/collect_files.h"

#include <cstdint>
#include <new>
#include <utility>

#include "engine/exceptions.h"
#include "platform/directory_search.h"
#include "platform/path.h"

namespace kovrin {

namespace {

using platform::DirectorySearch;
using platform::ErrorCode;
using platform::FoundEntry;

// The file pass delivers everything but directories; the subdirectory pass everything.
constexpr std::uint32_t kFileSet = platform::kAttrReadOnly | platform::kAttrHidden | platform::kAttrSystem |
                                   platform::kAttrVolumeLabel | platform::kAttrArchive;  // 47
constexpr std::uint32_t kSubdirectorySet = kFileSet | platform::kAttrDirectory;          // 63

// A search that ends early for want of memory would silently drop files.
void ThrowIfOutOfMemory(ErrorCode code) {
  if (code == platform::kNotEnoughMemory) throw EOutOfMemory();
}

// One folder on the current path of the walk: its subfolders and the next to visit.
struct Level {
  std::vector<std::string> subdirectories;
  std::size_t next = 0;
};

// A search that ended for another reason than running out of entries, or 0.
ErrorCode Failure(ErrorCode code) {
  return code == platform::kNoMoreFiles || code == platform::kFileNotFound ? platform::kSuccess : code;
}

// Appends the folder's matching files to target and returns its subfolders to walk.
// Each search is closed before the next starts.
Level VisitFolder(std::vector<std::string>& target, std::string folder, const std::string& mask,
                  const FolderVisited& visited) {
  const char separator = platform::PathSeparator();
  if (folder.back() != separator) folder += separator;

  FoundEntry entry;
  ErrorCode failure = platform::kSuccess;
  {
    DirectorySearch files;
    ErrorCode code = files.First(folder + mask, kFileSet, entry);
    while (code == platform::kSuccess) {
      target.push_back(folder + entry.name);
      code = files.Next(entry);
    }
    ThrowIfOutOfMemory(code);
    failure = Failure(code);
  }

  Level level;
  DirectorySearch subdirectories;
  ErrorCode code = subdirectories.First(folder + "*.*", kSubdirectorySet, entry);
  while (code == platform::kSuccess) {
    // The period rule also passes over "." and "..".
    if (entry.IsDirectory() && !entry.isLink && entry.name[0] != '.') {
      level.subdirectories.push_back(folder + entry.name);
    }
    code = subdirectories.Next(entry);
  }
  ThrowIfOutOfMemory(code);
  subdirectories.Close();
  if (failure == platform::kSuccess) failure = Failure(code);
  if (visited) visited(folder, failure);
  return level;
}

}  // namespace

void CollectFiles(std::vector<std::string>& target, std::string directory, const std::string& mask,
                  const FolderVisited& visited) {
  // There is no last character to look at; the root of the current drive would be a
  // guess the user never made.
  if (directory.empty()) throw EInOutError(platform::kPathNotFound);
  try {
    // An explicit stack rather than recursion: a tree deeper than the stack allows
    // (long paths reach thousands of levels) must not crash the walk. It holds only
    // the subfolder lists of the folders on the current path.
    std::vector<Level> path;
    path.push_back(VisitFolder(target, std::move(directory), mask, visited));
    while (!path.empty()) {
      Level& top = path.back();
      if (top.next == top.subdirectories.size()) {
        path.pop_back();
        continue;
      }
      std::string folder = std::move(top.subdirectories[top.next++]);
      Level below = VisitFolder(target, std::move(folder), mask, visited);
      path.push_back(std::move(below));
    }
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

}  // namespace kovrin
