#pragma once
// The pages the console looks at: each PATH the user named is resolved once and held
// open for the whole run; a folder is walked by the rules of Find Files from the
// folder held, a page named is looked at whatever the mask. Everything below a PATH
// is reached from its held folder, never by name again and never through a link.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/page_report.h"
#include "cli/summary.h"
#include "engine/page_cut.h"

namespace kovrin::cli {

// Which pages and folders the walk takes. The defaults are the rules of Find Files.
struct Selection {
  // A page's name matches one of them, by the Windows wildcard rules.
  std::vector<std::string> masks{"*.ht*"};
  // Folders and pages whose names match one of them are passed over.
  std::vector<std::string> excludes;
  bool hidden = false;         // walk folders whose names begin with a period too
  bool oneFileSystem = false;  // stay on the file system of each PATH
  // Follow the folder links below each PATH, each folder walked once (--follow-links):
  // a folder reached through a link is held as a PATH of its own. linkTrust says
  // which links: a run that writes follows only those nobody else could have placed.
  bool followLinks = false;
  platform::LinkTrust linkTrust = platform::LinkTrust::Any;
};

// One entry of the walk, in walk order; small, since many may wait for a worker.
struct WalkItem {
  // The folder held for the PATH the entry comes from: the PATH itself, or the folder
  // of a page named; shared by every entry of that PATH.
  std::shared_ptr<const HeldFolder> root;
  // As reported: the PATH as typed, then the names below it.
  std::string path;
  // Set when the walk itself has the answer: a folder it could not search, a PATH it
  // could not take up. Otherwise path is a page to search.
  std::unique_ptr<PageReport> report;
};

using Emit = std::function<void(WalkItem&&)>;
// Told of each folder reached through a link, held as a PATH of its own, before the
// walk goes into it (a watch watches it from then on).
using Followed = std::function<void(const std::shared_ptr<const HeldFolder>&)>;
// Called as the walk leaves each folder, whether it held pages or not; raises to end
// the walk early (a run that was stopped need not wait for a tree without pages).
using WalkCheckpoint = std::function<void()>;

// Emits the entries of every PATH in turn: a folder's matching pages in the order the
// system lists them, as it lists them (so that the whole list is never held), then
// each of its subfolders in that order; a folder link is followed only with
// selection.followLinks, after the rest of its PATH. Returns the folders passed over.
SkippedFolders WalkPaths(const std::vector<std::string>& paths, const Selection& selection, const Emit& emit,
                         const WalkCheckpoint& checkpoint = nullptr, const Followed& followed = nullptr);

// Emits the entries of the folder relative below root ("" for root itself) and of
// everything below it, by the same rules and in the same order as WalkPaths; the folder
// is opened from root, never through a link. For a watch: a folder that appeared.
SkippedFolders WalkBelow(const std::shared_ptr<const HeldFolder>& root, const std::string& relative,
                         const Selection& selection, const Emit& emit);

}  // namespace kovrin::cli
