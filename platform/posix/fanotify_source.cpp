#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/change_list.h"
#include "platform/posix/change_source.h"
#include "platform/posix/descriptor_path.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/process_names.h"

// fanotify marks whole file systems, so that a million folders need no million
// watches: every change on the file system comes, each with the handle of its folder
// and its name. The folder is opened by its handle and asked where it is now; what lies
// outside the root, or in a folder the caller does not enter, is dropped, and the
// verdict kept per folder until a folder is renamed anywhere. The names come from the
// kernel's own path of the folder, never through a link. A folder outside where files
// are written is then passed over by the kernel, so that a busy log or cache elsewhere
// on the file system costs the watch next to nothing.

namespace kovrin::platform::posix {

namespace {

// No FAN_ATTRIB: every change of times and modes on the whole file system (a build's,
// a cache's) would come too, and root is refused a page for its rights only when
// nobody may write it.
constexpr std::uint64_t kFileSystemMask = FAN_CLOSE_WRITE | FAN_MOVED_TO | FAN_MOVED_FROM | FAN_CREATE | FAN_ONDIR;
// A folder's own deletion is told only once nobody holds it open, and the root is held:
// its deletion (or replacement) is seen in its parent instead.
constexpr std::uint64_t kRootMask = FAN_MOVE_SELF | FAN_DELETE_SELF | FAN_ONDIR;
constexpr std::uint64_t kParentMask = FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_ONDIR;

constexpr int kReadsPerDrain = 16;

// Verdicts kept at most, before they are all forgotten at once.
constexpr std::size_t kVerdicts = 1 << 16;

// A folder outside the watch where files are written (a log, a cache, a build) is
// passed over in the kernel itself, so that its writes cost the watch nothing. Its
// folders' own creations and renames still come: they may bring it into the watch.
constexpr std::uint64_t kPassOverMask =
    FAN_CLOSE_WRITE | FAN_MOVED_TO | FAN_MOVED_FROM | FAN_CREATE | FAN_EVENT_ON_CHILD;
constexpr unsigned kPassOverFlags = FAN_MARK_IGNORE | FAN_MARK_IGNORED_SURV_MODIFY;
// Folders passed over at most; writes in more than these are judged one by one.
constexpr std::size_t kPassedOverFolders = 1024;

// A file system's id, as statfs and fanotify give it (two ints each).
static_assert(sizeof(fsid_t) == 8 && sizeof(__kernel_fsid_t) == 8);
std::string FsidKey(const void* fsid) { return std::string(static_cast<const char*>(fsid), 8); }

// A folder's file handle as the cache's key: its file system's id, type and bytes.
std::string HandleKey(const std::string& fsid, const file_handle& handle) {
  std::string key = fsid;
  key.append(reinterpret_cast<const char*>(&handle.handle_type), sizeof handle.handle_type);
  key.append(reinterpret_cast<const char*>(handle.f_handle), handle.handle_bytes);
  return key;
}

// The octal escapes of /proc/self/mountinfo (\040 for a blank) undone.
std::string Unescaped(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && field.size() - i > 3) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// The components of path below root, or false when it does not lie below it.
bool Below(const std::string& root, const std::string& path, RelativePath& components) {
  components.clear();
  if (!path.starts_with(root)) return false;
  std::string_view rest(path);
  rest.remove_prefix(root.size());
  if (!rest.empty() && rest.front() != '/' && root != "/") return false;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    if (!name.empty()) components.emplace_back(name);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

class FanotifySource final : public ChangeSource {
 public:
  FanotifySource(Descriptor fanotify, Descriptor root, FolderFilter enter)
      : fanotify_(std::move(fanotify)), root_(std::move(root)), enter_(std::move(enter)) {}

  int Fd() const override { return fanotify_.Get(); }
  WatchBackend Backend() const override { return WatchBackend::Fanotify; }
  std::size_t Watches() const override { return fileSystems_.size() + 1 + (parentKey_.empty() ? 0 : 1); }

  // Marks the root's file system, the root and its parent. false when the system
  // refuses one of them, so that inotify takes over.
  bool MarkRoot() {
    if (!DescriptorPath(root_.Get(), rootPath_)) return false;
    if (!MarkFileSystem(root_.Get())) return false;
    if (::fanotify_mark(fanotify_.Get(), FAN_MARK_ADD, kRootMask, root_.Get(), nullptr) != 0) return false;
    // The parent on another file system (the root is a mount point) may not give
    // handles; a mount point cannot be deleted anyway.
    Descriptor parent(::openat(root_.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct statfs fs {};
    struct stat up {};
    struct stat root {};
    if (parent.Valid() && ::fstatfs(parent.Get(), &fs) == 0 && ::fstat(parent.Get(), &up) == 0 &&
        ::fstat(root_.Get(), &root) == 0 && !(up.st_dev == root.st_dev && up.st_ino == root.st_ino) &&
        ::fanotify_mark(fanotify_.Get(), FAN_MARK_ADD, kParentMask, parent.Get(), nullptr) == 0) {
      std::string handle;
      if (HandleOf(parent.Get(), FsidKey(&fs.f_fsid), handle)) {
        parentKey_ = std::move(handle);
        rootName_ = LastName(rootPath_);
      }
    }
    return true;
  }

  // File systems mounted below the root have marks of their own; one that cannot be
  // marked is told as a folder not watched.
  void MarkMountsBelow(std::vector<Change>& changes) {
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
      // id parent major:minor root mount-point ...
      std::size_t at = 0;
      for (int field = 0; field < 4 && at != std::string::npos; ++field) {
        at = line.find(' ', at);
        if (at != std::string::npos) ++at;
      }
      if (at == std::string::npos) continue;
      const std::string point = Unescaped(std::string_view(line).substr(at, line.find(' ', at) - at));
      RelativePath components;
      if (!Below(rootPath_, point, components) || components.empty() || !EntersEvery(enter_, components)) continue;
      Descriptor mount(::open(point.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!mount.Valid()) continue;  // gone, or hidden below another mount
      if (!MarkFileSystem(mount.Get())) {
        AddChange(changes, ChangeKind::FolderNotWatched, std::move(components), FromErrno(errno));
      }
    }
  }

  ErrorCode Drain(std::vector<Change>& changes) override {
    alignas(fanotify_event_metadata) char buffer[64 * 1024];
    // A bounded share each time: the whole file system's news must not keep the caller
    // (or a stop) waiting; what is left wakes the next wait at once.
    for (int reads = 0; reads < kReadsPerDrain; ++reads) {
      const ssize_t length = ::read(fanotify_.Get(), buffer, sizeof buffer);
      if (length < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return kSuccess;
        return FromErrno(errno);
      }
      // Events follow each other at 4-byte steps, short of the 8 their header's
      // alignment asks: each header is copied out before it is read.
      for (std::size_t at = 0; at + sizeof(fanotify_event_metadata) <= static_cast<std::size_t>(length);) {
        fanotify_event_metadata event;
        std::memcpy(&event, buffer + at, sizeof event);
        if (event.vers != FANOTIFY_METADATA_VERSION)
          return posix::Refusal(kGenFailure, "fanotify speaks a version this program does not know");
        if (event.event_len < sizeof event || at + event.event_len > static_cast<std::size_t>(length)) break;
        Take(event, buffer + at, changes);
        at += event.event_len;
        if (rootGone_) return kSuccess;
      }
    }
    return kSuccess;
  }

 private:
  struct Verdict {
    bool inside = false;
    bool placed = false;  // its place was found, not only missed
    RelativePath folder;
  };

  bool MarkFileSystem(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    std::string key = FsidKey(&fs.f_fsid);
    if (fileSystems_.contains(key)) return true;
    if (::fanotify_mark(fanotify_.Get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kFileSystemMask, fd, nullptr) != 0) {
      return false;
    }
    Descriptor held(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!held.Valid()) return false;
    fileSystems_.emplace(std::move(key), std::move(held));
    return true;
  }

  static bool HandleOf(int fd, const std::string& fsid, std::string& key) {
    union {
      file_handle handle;
      char bytes[sizeof(file_handle) + MAX_HANDLE_SZ];
    } h{};
    h.handle.handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    if (::name_to_handle_at(fd, "", &h.handle, &mount, AT_EMPTY_PATH) != 0) return false;
    key = HandleKey(fsid, h.handle);
    return true;
  }

  // One event: its header, and where it lies whole in the buffer read.
  void Take(const fanotify_event_metadata& event, const char* bytes, std::vector<Change>& changes) {
    const std::uint64_t mask = event.mask;
    if (mask & FAN_Q_OVERFLOW) {
      verdicts_.clear();
      AddChange(changes, ChangeKind::Overflow, {});
      return;
    }
    if (mask & (FAN_MOVE_SELF | FAN_DELETE_SELF)) {  // only the root has a mark that asks
      rootGone_ = true;
      AddChange(changes, ChangeKind::RootGone, {});
      return;
    }
    const bool folder = (mask & FAN_ONDIR) != 0;
    const bool folderMoved = folder && (mask & (FAN_MOVED_FROM | FAN_MOVED_TO));
    if (folderMoved) {
      // A folder renamed somewhere: where each folder lies may have changed, the root's
      // own place included.
      verdicts_.clear();
      const std::string before = rootPath_;
      DescriptorPath(root_.Get(), rootPath_);
      // The watch itself moved: what lay outside it may lie inside now.
      if (rootPath_ != before) TakeBackPassedOver();
    }
    const bool wanted =
        folder ? (mask & (FAN_CREATE | FAN_MOVED_TO)) != 0 : (mask & (FAN_CLOSE_WRITE | FAN_MOVED_TO)) != 0;
    const bool parentNews = folder && (mask & (FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO)) && !parentKey_.empty();
    if (!wanted && !parentNews) return;  // a file created, moved away: nothing to look at
    // The record with the folder's handle and the name in it.
    const char* info = bytes + event.metadata_len;
    const char* end = bytes + event.event_len;
    while (info + sizeof(fanotify_event_info_header) <= end) {
      const auto* header = reinterpret_cast<const fanotify_event_info_header*>(info);
      if (header->len == 0) return;
      if (header->info_type == FAN_EVENT_INFO_TYPE_DFID_NAME) break;
      info += header->len;
    }
    if (info + sizeof(fanotify_event_info_fid) + sizeof(file_handle) > end) return;
    const auto* fid = reinterpret_cast<const fanotify_event_info_fid*>(info);
    const auto* handle = reinterpret_cast<const file_handle*>(fid->handle);
    const char* name = reinterpret_cast<const char*>(handle->f_handle) + handle->handle_bytes;
    if (name >= end || std::strcmp(name, ".") == 0) return;
    const std::string fsid = FsidKey(&fid->fsid);
    const std::string key = HandleKey(fsid, *handle);
    if (parentNews && key == parentKey_ && rootName_ == name) {
      rootGone_ = true;
      AddChange(changes, ChangeKind::RootGone, {});
      return;
    }
    if (!wanted) return;
    if (ignored_.contains(key)) return;  // told before its mark was placed
    const Verdict& verdict = VerdictOf(key, fsid, *handle);
    if (!verdict.inside) {
      if (!folder && verdict.placed) PassOver(key, fsid, *handle);
      return;
    }
    // A folder moved into the watch may hold (or be) a folder passed over: its writes
    // are needed from now on. Those made before this are found by its walk.
    if (folderMoved) TakeBackPassedOver();
    RelativePath path = verdict.folder;
    path.emplace_back(name);
    if (folder) {
      if (enter_ ? enter_(path) : OutsidePeriodFolders(path)) AddChange(changes, ChangeKind::FolderAdded, path);
      return;
    }
    // Who wrote it, now: the process may end at any moment.
    const ChangeWriter writer = writers_.Of(event.pid);
    if (mask & FAN_CLOSE_WRITE) AddChange(changes, ChangeKind::FileWritten, path, kSuccess, writer);
    if (mask & FAN_MOVED_TO) AddChange(changes, ChangeKind::FileMovedIn, std::move(path), kSuccess, writer);
  }

  // The folder with this handle, open to be named or marked; invalid when it is gone.
  Descriptor OpenFolder(const std::string& fsid, const file_handle& handle) const {
    const auto fileSystem = fileSystems_.find(fsid);
    if (fileSystem == fileSystems_.end() || handle.handle_bytes > MAX_HANDLE_SZ) return Descriptor();
    union {
      file_handle handle;
      char bytes[sizeof(file_handle) + MAX_HANDLE_SZ];
    } h{};
    std::memcpy(&h, &handle, sizeof(file_handle) + handle.handle_bytes);
    return Descriptor(::open_by_handle_at(fileSystem->second.Get(), &h.handle, O_PATH | O_CLOEXEC));
  }

  // The kernel is asked to keep this outside folder's file news to itself. A system
  // that cannot (before Linux 6.0), or refuses more marks, is not asked again.
  void PassOver(const std::string& key, const std::string& fsid, const file_handle& handle) {
    if (!canPassOver_ || key == parentKey_ || ignored_.size() >= kPassedOverFolders) return;
    // Judged against where the watch is still: had it moved since, its rename, not yet
    // read, would leave this folder passed over wherever it lies now.
    std::string rootNow;
    if (!DescriptorPath(root_.Get(), rootNow) || rootNow != rootPath_) return;
    const Descriptor folder = OpenFolder(fsid, handle);
    if (!folder.Valid()) return;
    // By ".": a descriptor opened for its path alone is not taken as the mark's object.
    if (::fanotify_mark(fanotify_.Get(), FAN_MARK_ADD | kPassOverFlags, kPassOverMask, folder.Get(), ".") != 0) {
      canPassOver_ = false;
      return;
    }
    ignored_.emplace(key, fsid);
  }

  // Every folder passed over is told again. One deleted since has lost its mark.
  void TakeBackPassedOver() {
    for (const auto& [key, fsid] : ignored_) {
      // The key holds the file system id, the handle's type and its bytes.
      union {
        file_handle handle;
        char bytes[sizeof(file_handle) + MAX_HANDLE_SZ];
      } h{};
      const std::size_t bytes = key.size() - fsid.size() - sizeof h.handle.handle_type;
      if (bytes > MAX_HANDLE_SZ) continue;
      h.handle.handle_bytes = static_cast<unsigned>(bytes);
      std::memcpy(&h.handle.handle_type, key.data() + fsid.size(), sizeof h.handle.handle_type);
      std::memcpy(h.handle.f_handle, key.data() + fsid.size() + sizeof h.handle.handle_type, bytes);
      const Descriptor folder = OpenFolder(fsid, h.handle);
      if (folder.Valid()) {
        ::fanotify_mark(fanotify_.Get(), FAN_MARK_REMOVE | kPassOverFlags, kPassOverMask, folder.Get(), ".");
      }
    }
    ignored_.clear();
  }

  // Where the folder with this handle lies: below the root, in folders the caller
  // enters, or not.
  const Verdict& VerdictOf(const std::string& key, const std::string& fsid, const file_handle& handle) {
    if (const auto found = verdicts_.find(key); found != verdicts_.end()) return found->second;
    if (verdicts_.size() >= kVerdicts) verdicts_.clear();
    Verdict& verdict = verdicts_[key];
    const Descriptor folder = OpenFolder(fsid, handle);
    std::string path;
    struct stat st {};
    // A folder deleted since has no place (and its name ends in " (deleted)").
    if (!folder.Valid() || ::fstat(folder.Get(), &st) != 0 || st.st_nlink == 0 || !DescriptorPath(folder.Get(), path)) {
      return verdict;
    }
    verdict.placed = true;
    verdict.inside = Below(rootPath_, path, verdict.folder) && EntersEvery(enter_, verdict.folder);
    return verdict;
  }

  Descriptor fanotify_;
  Descriptor root_;
  FolderFilter enter_;
  std::string rootPath_;
  std::string rootName_;
  std::string parentKey_;                                    // the root's parent's handle
  std::unordered_map<std::string, Descriptor> fileSystems_;  // by file system id: a folder on it
  std::unordered_map<std::string, Verdict> verdicts_;        // by folder handle
  std::unordered_map<std::string, std::string> ignored_;     // folders passed over: handle key, file system id
  bool canPassOver_ = true;
  ProcessNames writers_;
  bool rootGone_ = false;
};

}  // namespace

ErrorCode StartFanotify(Descriptor& root, const FolderFilter& enter, std::unique_ptr<ChangeSource>& source,
                        std::vector<Change>& notWatched) {
  Descriptor fanotify(::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME,
                                      O_RDONLY | O_CLOEXEC | O_LARGEFILE));
  if (!fanotify.Valid()) return kSuccess;  // not root, or too old a kernel: inotify
  Descriptor held(::fcntl(root.Get(), F_DUPFD_CLOEXEC, 0));
  if (!held.Valid()) return FromErrno(errno);
  auto watch = std::make_unique<FanotifySource>(std::move(fanotify), std::move(held), enter);
  if (!watch->MarkRoot()) return kSuccess;
  watch->MarkMountsBelow(notWatched);
  source = std::move(watch);
  return kSuccess;
}

}  // namespace kovrin::platform::posix
