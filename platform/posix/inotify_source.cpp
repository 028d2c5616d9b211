#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/change_list.h"
#include "platform/posix/change_source.h"
#include "platform/posix/descriptor_path.h"
#include "platform/posix/errno_map.h"
#include "platform/system_message.h"

// inotify watches one folder per watch, so a folder created below the root needs a
// watch of its own before anything written in it is seen. Each folder is known by its
// watch and its parent's, so that a folder renamed within the tree takes everything
// below it along. Every folder is reached from the root's descriptor one name at a
// time without following a link, and its watch is set through the descriptor the
// kernel gave (/proc/self/fd), so no swap of a folder for a link, however timed, can
// put a watch outside the tree.
//
// A folder's own deletion is told only once nobody holds it open, and the root is held
// (by this watch, and by a caller that opens pages below it): the root's parent is
// watched too, for the root's name deleted or replaced there.

namespace kovrin::platform::posix {

namespace {

// IN_ATTRIB: a page that could not be opened may be opened once its owner or mode
// changes.
constexpr std::uint32_t kFolderMask =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

constexpr std::uint32_t kParentMask = IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_EXCL_UNLINK;

constexpr int kNoParent = -1;  // the root

constexpr int kReadsPerDrain = 16;

struct Folder {
  int parent = kNoParent;
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
};

// A limit's value as /proc/sys tells it, or 0.
unsigned long Sysctl(const std::string& path) {
  std::ifstream in(path);
  unsigned long value = 0;
  in >> value;
  return value;
}

// The limit's own words, kept for SystemErrorText: which limit, its value, and how to
// raise it. A user namespace (a container) may hold a lower limit of its own.
ErrorCode LimitReached(const char* what, std::size_t watched) {
  const std::string sysctl = std::string("fs.inotify.max_user_") + what;
  const unsigned long system = Sysctl("/proc/sys/fs/inotify/max_user_" + std::string(what));
  const unsigned long space = Sysctl("/proc/sys/user/max_inotify_" + std::string(what));
  std::string text = std::string("inotify's limit of ") + what + " per user was reached";
  if (watched > 0) text += " with " + std::to_string(watched) + " folders watched";
  text += ": " + sysctl + " = " + std::to_string(system);
  if (space != 0 && space < system)
    text += ", and this user namespace's user.max_inotify_" + std::string(what) + " = " + std::to_string(space);
  text += "; raise it as root with \"sysctl -w " + sysctl + "=" + std::to_string(system * 2) +
          "\", and in a file of /etc/sysctl.d/ to keep it";
  return ErrorCode(kNotEnoughQuota, ENOSPC, KeptWords(text));
}

// A folder below the one open as at, never through a link; -1 with errno set when
// name is not (or no longer) a folder there.
int OpenBelow(int at, const char* name, int access) {
  return ::openat(at, name, access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
}

// Names that a link or anything but a folder answer with to O_DIRECTORY | O_NOFOLLOW.
bool NotAFolder(int error) { return error == ELOOP || error == ENOTDIR || error == ENOENT; }

class InotifySource final : public ChangeSource {
 public:
  InotifySource(Descriptor inotify, Descriptor root, FolderFilter enter)
      : inotify_(std::move(inotify)), root_(std::move(root)), enter_(std::move(enter)) {}

  int Fd() const override { return inotify_.Get(); }
  WatchBackend Backend() const override { return WatchBackend::Inotify; }
  std::size_t Watches() const override { return folders_.size() + (parentWd_ >= 0 ? 1 : 0); }

  // The watch on the root's parent, for the root's own name there. None for a root
  // that has no parent (/), or whose parent this user may not read.
  ErrorCode WatchParent() {
    Descriptor parent(OpenBelow(root_.Get(), "..", O_RDONLY));
    std::string path;
    struct stat up {};
    struct stat root {};
    if (!parent.Valid() || !DescriptorPath(root_.Get(), path) || ::fstat(parent.Get(), &up) != 0 ||
        ::fstat(root_.Get(), &root) != 0 || (up.st_dev == root.st_dev && up.st_ino == root.st_ino)) {
      return kSuccess;
    }
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", parent.Get());
    const int wd = ::inotify_add_watch(inotify_.Get(), self, kParentMask);
    if (wd < 0 && errno == ENOSPC) return LimitReached("watches", folders_.size());
    rootName_ = LastName(path);
    parentWd_ = wd;
    return kSuccess;
  }

  ErrorCode WatchAll(std::vector<Change>& changes) {
    // A description of its own: a duplicate would share the read position of the last
    // listing.
    Descriptor root(OpenBelow(root_.Get(), ".", O_RDONLY));
    if (!root.Valid()) return FromErrno(errno);
    return WatchTree(std::move(root), kNoParent, {}, {}, false, changes);
  }

  ErrorCode Drain(std::vector<Change>& changes) override {
    alignas(inotify_event) char buffer[64 * 1024];
    // A bounded share each time: a flood of events must not keep the caller (or a
    // stop) waiting; what is left wakes the next wait at once.
    for (int reads = 0; reads < kReadsPerDrain; ++reads) {
      const ssize_t length = ::read(inotify_.Get(), buffer, sizeof buffer);
      if (length < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
        return FromErrno(errno);
      }
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (ErrorCode code = Take(*event, changes)) return code;
        if (rootGone_) return kSuccess;
      }
    }
    // After lost news, or a file system unmounted below the root (its watches gone
    // at once), the tree is watched again as it is now: once, however often it came.
    if (rebuild_) {
      rebuild_ = false;
      return Rebuild(changes);
    }
    // Folders whose place was out of date when their news came: the renames read
    // since have put them right, or will have by the next drain.
    return SyncPending(changes);
  }

 private:
  ErrorCode Take(const inotify_event& event, std::vector<Change>& changes) {
    if (event.mask & IN_Q_OVERFLOW) {
      rebuild_ = true;
      return kSuccess;
    }
    if (event.wd == parentWd_) {
      if ((event.mask & IN_ISDIR) && event.len > 0 && rootName_ == event.name) {
        rootGone_ = true;
        AddChange(changes, ChangeKind::RootGone, {});
      }
      return kSuccess;
    }
    const auto found = folders_.find(event.wd);
    if (found == folders_.end()) return kSuccess;  // a watch given up already
    const int wd = event.wd;
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
      if (wd == rootWd_) {
        rootGone_ = true;
        AddChange(changes, ChangeKind::RootGone, {});
      } else if (event.mask & IN_UNMOUNT) {
        rebuild_ = true;  // the folder below the mount point is back, unwatched
      } else if (event.mask & IN_IGNORED) {
        folders_.erase(found);
      } else if ((event.mask & IN_MOVE_SELF) && !OpenFolder(wd).Valid()) {
        // Not where its news last put it (a rename in the tree comes to its new parent
        // first): moved out of the tree, or where the caller does not look.
        Forget(wd);
      }
      return kSuccess;
    }
    if (event.len == 0) return kSuccess;
    RelativePath path;
    if (!PathOf(wd, path)) return kSuccess;  // in a folder moved out, its watch going
    const std::string name(event.name);
    path.push_back(name);
    if (event.mask & IN_ISDIR) {
      if (!(event.mask & (IN_CREATE | IN_MOVED_TO))) return kSuccess;
      if (!Enter(path)) return kSuccess;
      return AddFolder(wd, name, std::move(path), changes);
    }
    if (event.mask & IN_CLOSE_WRITE) AddChange(changes, ChangeKind::FileWritten, path);
    if (event.mask & IN_ATTRIB) AddChange(changes, ChangeKind::FileAttributes, path);
    if (event.mask & IN_MOVED_TO) AddChange(changes, ChangeKind::FileMovedIn, std::move(path));
    return kSuccess;
  }

  bool Enter(const RelativePath& folder) const { return enter_ ? enter_(folder) : OutsidePeriodFolders(folder); }

  // The names from the root down to folder wd; false when it hangs in no tree.
  bool PathOf(int wd, RelativePath& path) const {
    path.clear();
    for (std::size_t steps = 0; wd != kNoParent; ++steps) {
      const auto found = folders_.find(wd);
      if (found == folders_.end() || steps > folders_.size()) return false;
      if (found->second.parent != kNoParent) path.push_back(found->second.name);
      wd = found->second.parent;
    }
    std::reverse(path.begin(), path.end());
    return true;
  }

  // The folder wd opened from the root, name by name; invalid when the names on the
  // way no longer lead to it (a rename not read yet).
  Descriptor OpenFolder(int wd) const {
    RelativePath path;
    if (!PathOf(wd, path)) return Descriptor();
    Descriptor folder(OpenBelow(root_.Get(), ".", O_RDONLY));
    for (const std::string& name : path) {
      if (!folder.Valid()) break;
      folder.Reset(OpenBelow(folder.Get(), name.c_str(), O_RDONLY));
    }
    const Folder& known = folders_.at(wd);
    struct stat st {};
    if (!folder.Valid() || ::fstat(folder.Get(), &st) != 0 || st.st_dev != known.device || st.st_ino != known.inode) {
      return Descriptor();
    }
    return folder;
  }

  // A folder created or moved in below folder parent.
  ErrorCode AddFolder(int parent, const std::string& name, RelativePath path, std::vector<Change>& changes) {
    Descriptor at = OpenFolder(parent);
    if (!at.Valid()) {
      pending_.insert(parent);
      return kSuccess;
    }
    Descriptor folder(OpenBelow(at.Get(), name.c_str(), O_RDONLY));
    if (!folder.Valid()) {
      // Gone again or not a folder: what became of it comes as news of its own.
      if (!NotAFolder(errno)) AddChange(changes, ChangeKind::FolderNotWatched, std::move(path), FromErrno(errno));
      return kSuccess;
    }
    return WatchTree(std::move(folder), parent, name, std::move(path), true, changes);
  }

  // The watch of one folder, set through its descriptor; the watch descriptor or -errno.
  int AddWatch(int fd) const {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    const int wd = ::inotify_add_watch(inotify_.Get(), self, kFolderMask);
    return wd >= 0 ? wd : -errno;
  }

  enum class Watched { New, Known, Moved, Failed };

  // Sets the watch of the folder open as fd, named name in folder parent. A folder
  // watched already at another place was moved there: it takes its new place, and
  // what is below it comes along.
  Watched Watch(int fd, int parent, const std::string& name, int& wd, ErrorCode& code) {
    wd = AddWatch(fd);
    if (wd < 0) {
      code = -wd == ENOSPC ? LimitReached("watches", folders_.size()) : FromErrno(-wd);
      return Watched::Failed;
    }
    const auto known = folders_.find(wd);
    if (known != folders_.end()) {
      Folder& folder = known->second;
      if (folder.parent == parent && folder.name == name) return Watched::Known;
      folder.parent = parent;
      folder.name = name;
      return Watched::Moved;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      code = FromErrno(errno);
      ::inotify_rm_watch(inotify_.Get(), wd);
      return Watched::Failed;
    }
    folders_.emplace(wd, Folder{parent, name, st.st_dev, st.st_ino});
    if (parent == kNoParent) rootWd_ = wd;
    return Watched::New;
  }

  // Watches the folder open as top (name in parent, at path) and every folder below it
  // that the caller enters, then, when report is set, tells FolderAdded of it: by then
  // nothing written below it can escape a walk that follows.
  ErrorCode WatchTree(Descriptor top, int parent, const std::string& name, RelativePath path, bool report,
                      std::vector<Change>& changes) {
    int wd = -1;
    ErrorCode code = kSuccess;
    const Watched state = Watch(top.Get(), parent, name, wd, code);
    if (state == Watched::Failed) {
      if (code == kNotEnoughQuota || parent == kNoParent) return code;
      AddChange(changes, ChangeKind::FolderNotWatched, std::move(path), code);
      return kSuccess;
    }
    if (state == Watched::New) {
      if (ErrorCode failed = WatchBelow(std::move(top), wd, path, changes)) return failed;
    }
    if (report && state != Watched::Known) AddChange(changes, ChangeKind::FolderAdded, std::move(path));
    return kSuccess;
  }

  // Watches the folders below the folder just watched as wd and open as top, depth
  // first, holding one descriptor per level.
  ErrorCode WatchBelow(Descriptor top, int wd, RelativePath& path, std::vector<Change>& changes) {
    struct Level {
      DIR* dir;
      int wd;
      std::vector<std::string> below;
      std::size_t next = 0;
    };
    std::vector<Level> levels;
    auto notWatched = [&](ErrorCode code) { AddChange(changes, ChangeKind::FolderNotWatched, path, code); };
    auto descend = [&](Descriptor folder, int folderWd) {
      DIR* dir = ::fdopendir(folder.Get());
      if (dir == nullptr) {
        notWatched(FromErrno(errno));
        return false;
      }
      folder.Release();
      levels.push_back(Level{dir, folderWd, {}, 0});
      if (ErrorCode listed = ListFolders(dir, path, levels.back().below)) notWatched(listed);
      return true;
    };
    descend(std::move(top), wd);
    while (!levels.empty()) {
      Level& level = levels.back();
      if (level.next == level.below.size()) {
        ::closedir(level.dir);
        levels.pop_back();
        if (!levels.empty()) path.pop_back();  // the top's name is the caller's
        continue;
      }
      const std::string name = level.below[level.next++];
      const int parent = level.wd;
      path.push_back(name);
      Descriptor folder(OpenBelow(::dirfd(level.dir), name.c_str(), O_RDONLY));
      int folderWd = -1;
      ErrorCode code = kSuccess;
      const Watched state = folder.Valid() ? Watch(folder.Get(), parent, name, folderWd, code) : Watched::Failed;
      if (!folder.Valid() && !NotAFolder(errno)) code = FromErrno(errno);
      if (state == Watched::New && descend(std::move(folder), folderWd)) continue;
      if (code == kNotEnoughQuota) {
        for (Level& open : levels) ::closedir(open.dir);
        return code;
      }
      if (code) notWatched(code);
      path.pop_back();
    }
    return kSuccess;
  }

  // The folders directly below the open folder dir (at path) that the caller enters.
  ErrorCode ListFolders(DIR* dir, RelativePath& path, std::vector<std::string>& below) const {
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) return errno == 0 ? kSuccess : FromErrno(errno);
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      bool folder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        folder = ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (!folder) continue;  // a link to a folder included
      path.emplace_back(name);
      const bool enter = Enter(path);
      path.pop_back();
      if (enter) below.emplace_back(name);
    }
  }

  // Gives up the watches of folder wd and every folder below it.
  void Forget(int wd) {
    std::vector<int> gone;
    for (const auto& [each, folder] : folders_) {
      for (int up = each, steps = 0; up >= 0 && steps <= static_cast<int>(folders_.size()); ++steps) {
        if (up == wd) {
          gone.push_back(each);
          break;
        }
        const auto found = folders_.find(up);
        up = found == folders_.end() ? kNoParent : found->second.parent;
      }
    }
    for (int each : gone) {
      ::inotify_rm_watch(inotify_.Get(), each);
      folders_.erase(each);
      pending_.erase(each);
    }
  }

  ErrorCode SyncPending(std::vector<Change>& changes) {
    const std::set<int> folders = std::move(pending_);
    pending_.clear();
    for (int wd : folders) {
      RelativePath path;
      if (!PathOf(wd, path)) continue;  // gone since
      Descriptor at = OpenFolder(wd);
      if (!at.Valid()) {
        pending_.insert(wd);
        continue;
      }
      Descriptor list(OpenBelow(at.Get(), ".", O_RDONLY));
      DIR* dir = list.Valid() ? ::fdopendir(list.Get()) : nullptr;
      if (dir == nullptr) {
        AddChange(changes, ChangeKind::FolderNotWatched, path, FromErrno(errno));
        continue;
      }
      list.Release();
      std::vector<std::string> below;
      const ErrorCode listed = ListFolders(dir, path, below);
      ::closedir(dir);
      if (listed) AddChange(changes, ChangeKind::FolderNotWatched, path, listed);
      for (const std::string& name : below) {
        RelativePath folder = path;
        folder.push_back(name);
        if (ErrorCode code = AddFolder(wd, name, std::move(folder), changes)) return code;
      }
    }
    return kSuccess;
  }

  // Every folder watched again as the tree is now, the watches of folders gone given
  // up, then the caller told to look at everything.
  ErrorCode Rebuild(std::vector<Change>& changes) {
    std::unordered_map<int, Folder> before = std::move(folders_);
    folders_.clear();
    pending_.clear();
    const ErrorCode code = WatchAll(changes);
    for (const auto& [wd, folder] : before) {
      if (folders_.find(wd) == folders_.end()) ::inotify_rm_watch(inotify_.Get(), wd);
    }
    if (code) return code;
    if (folders_.find(rootWd_) == folders_.end()) {
      rootGone_ = true;
      AddChange(changes, ChangeKind::RootGone, {});
      return kSuccess;
    }
    AddChange(changes, ChangeKind::Overflow, {});
    return kSuccess;
  }

  Descriptor inotify_;
  Descriptor root_;
  FolderFilter enter_;
  std::unordered_map<int, Folder> folders_;  // by watch descriptor
  std::set<int> pending_;                    // folders with a new folder below whose place was out of date
  int rootWd_ = -1;
  int parentWd_ = -1;
  bool rebuild_ = false;
  std::string rootName_;
  bool rootGone_ = false;
};

}  // namespace

ErrorCode StartInotify(Descriptor& root, const FolderFilter& enter, std::unique_ptr<ChangeSource>& source,
                       std::vector<Change>& notWatched) {
  Descriptor inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify.Valid()) {
    if (errno == EMFILE) return LimitReached("instances", 0);
    return FromErrno(errno);
  }
  auto watch = std::make_unique<InotifySource>(std::move(inotify), std::move(root), enter);
  if (ErrorCode code = watch->WatchAll(notWatched)) return code;
  if (ErrorCode code = watch->WatchParent()) return code;
  source = std::move(watch);
  return kSuccess;
}

}  // namespace kovrin::platform::posix
