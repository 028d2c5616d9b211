#pragma once
// The pages the console looks at: for each PATH the user named, the same walk as Find
// Files (a folder), or the one page named (a file, whatever the mask).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/page_report.h"

namespace kovrin::cli {

// One entry of the walk, in walk order; small, since many may wait for a worker.
struct WalkItem {
  // Cuts stay below it: the PATH named, or the folder of a file named; shared by
  // every entry of that PATH.
  std::shared_ptr<const std::string> root;
  std::string path;
  // Set when the walk itself has the answer: a folder it could not search, a PATH
  // that names nothing. Otherwise path is a page to search.
  std::unique_ptr<PageReport> report;
};

using Emit = std::function<void(WalkItem&&)>;
// Called as the walk leaves each folder, whether it held pages or not; raises to end
// the walk early (a run that was stopped need not wait for a tree without pages).
using WalkCheckpoint = std::function<void()>;

// Emits the entries of every PATH in turn, each folder's pages as the walk leaves it,
// so that the whole list is never held.
void WalkPaths(const std::vector<std::string>& paths, const std::string& mask, const Emit& emit,
               const WalkCheckpoint& checkpoint = nullptr);

}  // namespace kovrin::cli
