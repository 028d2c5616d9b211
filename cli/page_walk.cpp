#include "cli/page_walk.h"

#include <deque>
#include <map>
#include <new>
#include <utility>

#include "engine/exceptions.h"
#include "engine/page_search.h"
#include "platform/error_text.h"
#include "platform/file_exists.h"
#include "platform/folder.h"
#include "platform/path.h"
#include "platform/wildcard.h"

namespace kovrin::cli {

namespace {

using platform::ErrorCode;
using platform::FolderEntry;
using Root = std::shared_ptr<const HeldFolder>;

// An entry the walk answers itself: an error on a folder or on a PATH.
WalkItem ErrorItem(const Root& root, const std::string& path, Subject subject, Failure failure) {
  auto report = std::make_unique<PageReport>();
  report->subject = subject;
  report->path = path;
  report->status = PageStatus::Error;
  report->error = std::move(failure);
  return WalkItem{root, path, std::move(report)};
}

// A folder the walk passed over by its rules; a link's target as it reads, where
// it can be read.
WalkItem SkippedItem(const Root& root, const std::string& path, SkipReason reason, std::string target = "") {
  auto report = std::make_unique<PageReport>();
  report->subject = Subject::Skipped;
  report->path = path;
  report->skipReason = reason;
  report->linkTarget = std::move(target);
  return WalkItem{root, path, std::move(report)};
}

// A folder the walk reached but could not search, and why.
WalkItem FolderError(const Root& root, const std::string& path, ErrorCode code) {
  const char* refusal = OpenRefusal(code);
  return ErrorItem(root, path, Subject::Folder,
                   refusal != nullptr ? Failure{code, std::string(refusal) + "; not followed"} : SystemFailure(code));
}

// A PATH the run cannot take up, with what to do about it. In the system's words
// when called, before the next failure replaces its cause.
WalkItem PathError(const std::string& path, ErrorCode code) {
  Failure failure;
  if (code == platform::kFileNotFound || code == platform::kPathNotFound) {
    failure = SystemFailure(code);
    failure.message += "; check the PATH (relative to the current folder)";
  } else if (code == platform::kUntrustedMountPoint) {
    failure.code = code;
    failure.message =
        "leads through a link that another user owns, or could have put there; not followed: name the folder it "
        "leads to if that is the one meant";
  } else {
    failure = SystemFailure(code, "cannot be opened: ");
    failure.message += "; check the PATH and the rights to read it";
  }
  return ErrorItem(nullptr, path, Subject::Path, std::move(failure));
}

bool MatchesAny(const FolderEntry& entry, const std::vector<std::string>& masks) {
  for (const std::string& mask : masks) {
    // Windows matches a mask against a file's short name too.
    if (platform::MatchesWildcard(entry.name, mask)) return true;
    if (!entry.shortName.empty() && platform::MatchesWildcard(entry.shortName, mask)) return true;
  }
  return false;
}

// What a walk that follows links has reached: every folder it searched, by identity,
// with the path it was searched under (so that a loop ends and a folder linked twice
// is searched once), and the links still to follow, each below the root it was found
// in, with the file system of the PATH it came from.
struct Reached {
  struct Link {
    Root from;
    std::string relative;
    std::uint64_t volume = 0;
  };
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> folders;
  std::deque<Link> links;
};

// The walk below one folder PATH, from its held folder.
class FolderWalk {
 public:
  FolderWalk(Root root, const Selection& selection, const Emit& emit, const WalkCheckpoint& checkpoint,
             SkippedFolders& skipped, Reached* reached = nullptr, std::uint64_t volume = 0)
      : root_(std::move(root)),
        selection_(selection),
        emit_(emit),
        checkpoint_(checkpoint),
        skipped_(skipped),
        reached_(reached),
        volume_(reached != nullptr ? volume : root_->identity.volume) {}

  // Walks the folder relative below the root ("" for the root itself) and all below it.
  void Run(const std::string& start = "") {
    // An explicit stack rather than recursion, as Find Files walks: a tree deeper than
    // the stack allows must not crash the walk. It holds only the subfolder lists of
    // the folders on the current path.
    std::vector<Level> path;
    path.push_back(Level{Visit(start), 0});
    while (!path.empty()) {
      Level& top = path.back();
      if (top.next == top.subfolders.size()) {
        path.pop_back();
        continue;
      }
      const std::string relative = std::move(top.subfolders[top.next++]);
      Level below{Visit(relative), 0};
      path.push_back(std::move(below));
    }
  }

 private:
  struct Level {
    std::vector<std::string> subfolders;  // below the root, without a trailing separator
    std::size_t next = 0;
  };

  // The folder's path as reported, with its separator.
  std::string Reported(const std::string& relative) const {
    return relative.empty() ? root_->prefix : root_->prefix + relative + platform::PathSeparator();
  }

  // Emits the folder's matching pages as they are listed and returns its subfolders.
  std::vector<std::string> Visit(const std::string& relative) {
    std::vector<std::string> subfolders = List(relative);
    if (checkpoint_) checkpoint_();
    return subfolders;
  }

  std::vector<std::string> List(const std::string& relative) {
    std::vector<std::string> subfolders;
    platform::Folder folder;
    if (const ErrorCode code = root_->folder.OpenFolder(relative, folder); code != platform::kSuccess) {
      emit_(FolderError(root_, Reported(relative), code));
      return subfolders;
    }
    if (reached_ != nullptr && !FirstReach(folder, relative)) return subfolders;
    if (selection_.oneFileSystem && !relative.empty()) {
      platform::FolderIdentity identity;
      if (folder.Identity(identity) == platform::kSuccess && identity.volume != volume_) {
        ++skipped_.otherFileSystem;
        emit_(SkippedItem(root_, Reported(relative), SkipReason::OtherFileSystem));
        return subfolders;
      }
    }
    const std::string base = relative.empty() ? relative : relative + platform::PathSeparator();
    platform::FolderListing listing;
    FolderEntry entry;
    ErrorCode code = listing.First(folder, entry);
    while (code == platform::kSuccess) {
      Take(entry, base, subfolders);
      code = listing.Next(entry);
    }
    // Running out of memory must not pass for the end of a folder.
    if (code == platform::kNotEnoughMemory) throw EOutOfMemory();
    if (code != platform::kNoMoreFiles) emit_(FolderError(root_, Reported(relative), code));
    return subfolders;
  }

  void Take(const FolderEntry& entry, const std::string& base, std::vector<std::string>& subfolders) {
    switch (entry.kind) {
      case FolderEntry::Kind::File:
        if (!MatchesAny(entry, selection_.masks)) {
          ++skipped_.maskedFiles;
        } else if (!MatchesAny(entry, selection_.excludes)) {
          emit_(WalkItem{root_, root_->prefix + base + entry.name, nullptr});
        }
        return;
      case FolderEntry::Kind::Folder:
        if (entry.isLink && reached_ == nullptr) {
          ++skipped_.link;  // a link loop would make the walk endless
          std::string target;
          if (root_->folder.LinkTarget(base + entry.name, target) != platform::kSuccess) target.clear();
          emit_(SkippedItem(root_, Reported(base + entry.name), SkipReason::Link, std::move(target)));
        } else if (entry.name[0] == '.' && !selection_.hidden) {
          ++skipped_.period;
          emit_(SkippedItem(root_, Reported(base + entry.name), SkipReason::Period));
        } else if (MatchesAny(entry, selection_.excludes)) {
          ++skipped_.excluded;
          emit_(SkippedItem(root_, Reported(base + entry.name), SkipReason::Excluded));
        } else if (entry.isLink) {
          reached_->links.push_back(Reached::Link{root_, base + entry.name, volume_});
        } else {
          subfolders.push_back(base + entry.name);
        }
        return;
      case FolderEntry::Kind::Other: return;  // the directory search does not list them
    }
  }

  // True the first time the walk reaches the folder; after that, a line naming where
  // it was searched. A folder whose identity cannot be told is searched.
  bool FirstReach(const platform::Folder& folder, const std::string& relative) {
    platform::FolderIdentity identity;
    if (folder.Identity(identity) != platform::kSuccess) return true;
    const auto [at, first] = reached_->folders.try_emplace({identity.volume, identity.index}, Reported(relative));
    if (first) return true;
    ++skipped_.searchedAlready;
    emit_(SkippedItem(root_, Reported(relative), SkipReason::SearchedAlready, at->second));
    return false;
  }

  Root root_;
  const Selection& selection_;
  const Emit& emit_;
  const WalkCheckpoint& checkpoint_;
  SkippedFolders& skipped_;
  Reached* reached_;      // set when links are followed
  std::uint64_t volume_;  // the file system of the PATH (--one-file-system)
};

// The folder a link leads to, held as a PATH of its own named by the link's path, or
// null when it is not followed (reported, with why).
std::shared_ptr<HeldFolder> FollowLink(const Reached::Link& link, const Selection& selection, const Emit& emit,
                                       SkippedFolders& skipped) {
  auto held = std::make_shared<HeldFolder>();
  held->named = link.from->prefix + link.relative;
  held->prefix = held->named + platform::PathSeparator();
  const ErrorCode code = link.from->folder.OpenLinked(link.relative, selection.linkTrust, held->folder);
  if (code == platform::kUntrustedMountPoint) {
    ++skipped.untrustedLink;
    std::string target;
    if (link.from->folder.LinkTarget(link.relative, target) != platform::kSuccess) target.clear();
    emit(SkippedItem(link.from, held->prefix, SkipReason::UntrustedLink, std::move(target)));
    return nullptr;
  }
  if (code != platform::kSuccess) {
    emit(FolderError(link.from, held->prefix, code));
    return nullptr;
  }
  held->identified = held->folder.Identity(held->identity);
  return held;
}

// Follows the links a walk found, and those found below them, each target walked as
// a PATH of its own unless it was reached before.
void FollowLinks(Reached& reached, const Selection& selection, const Emit& emit, const WalkCheckpoint& checkpoint,
                 SkippedFolders& skipped, const Followed& followed) {
  while (!reached.links.empty()) {
    const Reached::Link link = std::move(reached.links.front());
    reached.links.pop_front();
    if (const Root root = FollowLink(link, selection, emit, skipped)) {
      if (followed) followed(root);
      FolderWalk(root, selection, emit, checkpoint, skipped, &reached, link.volume).Run();
    }
  }
}

// Walks below the folder held for a PATH, then (with reached) the links found there.
void WalkFolder(std::shared_ptr<HeldFolder> root, const Selection& selection, const Emit& emit,
                const WalkCheckpoint& checkpoint, SkippedFolders& skipped, Reached* reached, const Followed& followed) {
  const Root held = std::move(root);
  try {
    FolderWalk(held, selection, emit, checkpoint, skipped, reached, held->identity.volume).Run();
    if (reached != nullptr) FollowLinks(*reached, selection, emit, checkpoint, skipped, followed);
  } catch (const EOutOfMemory&) {
    emit(FolderError(held, held->prefix, platform::kNotEnoughMemory));
  } catch (const std::bad_alloc&) {
    emit(FolderError(held, held->prefix, platform::kNotEnoughMemory));
  }
}

// A page named: its folder is held, the page opened below it.
void WalkPage(const std::string& path, const Emit& emit) {
  auto root = std::make_shared<HeldFolder>();
  root->named = platform::FolderOf(path);
  root->prefix = root->named;
  if (const ErrorCode code = root->Hold(root->named.empty() ? "." : root->named, true); code != platform::kSuccess) {
    emit(PathError(path, code));
    return;
  }
  emit(WalkItem{std::move(root), path, nullptr});
}

}  // namespace

SkippedFolders WalkBelow(const std::shared_ptr<const HeldFolder>& root, const std::string& relative,
                         const Selection& selection, const Emit& emit) {
  SkippedFolders skipped;
  Reached reached;
  try {
    FolderWalk(root, selection, emit, nullptr, skipped, selection.followLinks ? &reached : nullptr,
               root->identity.volume)
        .Run(relative);
    if (selection.followLinks) FollowLinks(reached, selection, emit, nullptr, skipped, nullptr);
  } catch (const EOutOfMemory&) {
    emit(FolderError(root, root->prefix + relative, platform::kNotEnoughMemory));
  } catch (const std::bad_alloc&) {
    emit(FolderError(root, root->prefix + relative, platform::kNotEnoughMemory));
  }
  return skipped;
}

SkippedFolders WalkPaths(const std::vector<std::string>& paths, const Selection& selection, const Emit& emit,
                         const WalkCheckpoint& checkpoint, const Followed& followed) {
  SkippedFolders skipped;
  Reached reached;
  for (const std::string& path : paths) {
    if (path.empty()) {
      emit(PathError(path, platform::kPathNotFound));
      continue;
    }
    // Held as the directory search reads a folder's text: with the separator appended
    // when it does not end in one. Pinned: where the system can, nobody may rename or
    // remove it while the run goes on.
    auto root = std::make_shared<HeldFolder>();
    root->named = path;
    const char separator = platform::PathSeparator();
    root->prefix = path.back() == separator ? path : path + separator;
    const ErrorCode code = root->Hold(root->prefix, true);
    if (code == platform::kSuccess) {
      WalkFolder(std::move(root), selection, emit, checkpoint, skipped, selection.followLinks ? &reached : nullptr,
                 followed);
      continue;
    }
    WalkItem notOpened = PathError(path, code);  // before the look below replaces its cause
    ErrorCode missing = platform::kSuccess;
    switch (platform::ProbeFile(path, &missing)) {
      case platform::FileKind::Missing:
        emit(PathError(path, missing != platform::kSuccess ? missing : platform::kFileNotFound));
        break;
      case platform::FileKind::Directory: emit(std::move(notOpened)); break;
      // A device or a pipe named is refused by the page's open, as one found below.
      case platform::FileKind::Regular:
      case platform::FileKind::Special: WalkPage(path, emit); break;
    }
  }
  return skipped;
}

}  // namespace kovrin::cli
