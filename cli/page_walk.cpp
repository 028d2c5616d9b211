#include "cli/page_walk.h"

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

// The walk below one folder PATH, from its held folder.
class FolderWalk {
 public:
  FolderWalk(Root root, const Selection& selection, const Emit& emit, const WalkCheckpoint& checkpoint,
             SkippedFolders& skipped)
      : root_(std::move(root)), selection_(selection), emit_(emit), checkpoint_(checkpoint), skipped_(skipped) {}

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
    if (selection_.oneFileSystem && !relative.empty()) {
      platform::FolderIdentity identity;
      if (folder.Identity(identity) == platform::kSuccess && identity.volume != root_->identity.volume) {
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
        if (entry.isLink) {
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
        } else {
          subfolders.push_back(base + entry.name);
        }
        return;
      case FolderEntry::Kind::Other: return;  // the directory search does not list them
    }
  }

  Root root_;
  const Selection& selection_;
  const Emit& emit_;
  const WalkCheckpoint& checkpoint_;
  SkippedFolders& skipped_;
};

// Walks below the folder held for a PATH.
void WalkFolder(std::shared_ptr<HeldFolder> root, const Selection& selection, const Emit& emit,
                const WalkCheckpoint& checkpoint, SkippedFolders& skipped) {
  const Root held = std::move(root);
  try {
    FolderWalk(held, selection, emit, checkpoint, skipped).Run();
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
  try {
    FolderWalk(root, selection, emit, nullptr, skipped).Run(relative);
  } catch (const EOutOfMemory&) {
    emit(FolderError(root, root->prefix + relative, platform::kNotEnoughMemory));
  } catch (const std::bad_alloc&) {
    emit(FolderError(root, root->prefix + relative, platform::kNotEnoughMemory));
  }
  return skipped;
}

SkippedFolders WalkPaths(const std::vector<std::string>& paths, const Selection& selection, const Emit& emit,
                         const WalkCheckpoint& checkpoint) {
  SkippedFolders skipped;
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
      WalkFolder(std::move(root), selection, emit, checkpoint, skipped);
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
