#include "platform/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "platform/fault.h"
#include "platform/path.h"
#include "platform/posix/checked_open.h"

// Below a held folder, a path is resolved by the kernel in one call where it can
// (openat2, Linux 5.6) with every link refused and no way out of the folder; on older
// kernels step by step, each folder opened from the one before without following a
// link. A page is read through one open that only a regular file passes (openat2's
// OPENAT2_REGULAR, Linux 7.2). Where the kernel cannot refuse the other kinds at the
// open, and for every open for writing, the last name is first reached as a handle
// that can only tell its kind (O_PATH), and opened through that handle once the kind
// is a regular file's: a pipe or a device put in a page's place is never opened, and a
// read-only page never opened for writing. No open waits: a page under another
// program's lease is refused at once (kSharingViolation).

namespace kovrin::platform {

namespace {

using posix::Descriptor;
using posix::FromErrno;

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

// Cleared for good when the kernel (or a filter in front of it) has no openat2.
std::atomic<bool> haveOpenat2{true};

// Cleared for good when the kernel has no OPENAT2_REGULAR.
std::atomic<bool> haveRegularOnly{true};

constexpr std::uint64_t kBeneath = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
// Kept here: the system's headers may be older than the kernel.
constexpr std::uint64_t kRegularOnly = std::uint64_t{1} << 32;  // OPENAT2_REGULAR

// A relative path that cannot leave the folder: not absolute, no "..".
bool StaysBelow(std::string_view relative) {
  if (!relative.empty() && relative.front() == '/') return false;
  while (!relative.empty()) {
    const std::size_t slash = relative.find('/');
    if (relative.substr(0, slash) == "..") return false;
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  return true;
}

// A link met on the way; ELOOP is also what the kernel says of a chain of links.
ErrorCode Failed(int error) { return error == ELOOP ? posix::Refusal(kStoppedOnSymlink) : FromErrno(error); }

// Step by step, for kernels without openat2: every folder on the way is reached from
// the one before without following a link, and refused if it is one.
ErrorCode ReachStepwise(int folder, const std::string& relative, int flags, Descriptor& out) {
  Descriptor current;
  int at = folder;
  std::string_view rest(relative);
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    if (slash == std::string_view::npos) {
      // A path that ends in a separator names the folder reached last.
      out.Reset(::openat(at, name.empty() ? "." : name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
      return out.Valid() ? kSuccess : Failed(errno);
    }
    rest.remove_prefix(slash + 1);
    if (name.empty() || name == ".") continue;
    Descriptor next(::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.Valid()) return errno == ENOENT ? posix::Because(kPathNotFound, ENOENT) : Failed(errno);
    struct stat st {};
    if (::fstat(next.Get(), &st) != 0) return FromErrno(errno);
    if (S_ISLNK(st.st_mode)) return posix::Refusal(kStoppedOnSymlink);
    if (!S_ISDIR(st.st_mode)) return posix::Because(kPathNotFound, ENOTDIR);
    current = std::move(next);
    at = current.Get();
  }
}

// Opens relative below folder with flags, its last name never followed: a link there
// is opened as itself by O_PATH (and refused by the kind check) and refused by any
// other open. A link on the way is kStoppedOnSymlink.
ErrorCode Reach(int folder, const std::string& relative, int flags, Descriptor& out) {
  if (!StaysBelow(relative)) return posix::Refusal(kBadPathname, "the path does not lie below the folder named");
  if (relative.empty()) {
    out.Reset(::openat(folder, ".", flags | O_DIRECTORY | O_CLOEXEC));
    return out.Valid() ? kSuccess : FromErrno(errno);
  }
  if (haveOpenat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = kBeneath;
    const int fd = static_cast<int>(::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how));
    if (fd >= 0) {
      out.Reset(fd);
      return kSuccess;
    }
    // O_PATH never answers EPERM; a seccomp filter that does not know the call does.
    if (errno != ENOSYS && errno != EPERM) return Failed(errno);
    haveOpenat2.store(false, std::memory_order_relaxed);
  }
  return ReachStepwise(folder, relative, flags, out);
}

}  // namespace

namespace posix {

ErrorCode KindRefusal(const struct stat& st, int access) {
  if (S_ISLNK(st.st_mode)) return Refusal(kReparsePointEncountered, "a symbolic link");
  if (S_ISDIR(st.st_mode)) return Because(kDirectoryNotSupported, EISDIR);
  if (!S_ISREG(st.st_mode)) return Refusal(kCantAccessFile, "not a regular file (a device, pipe or socket)");
  if ((access & O_ACCMODE) != O_RDONLY && ReadOnly(st)) {
    return Refusal(kAccessDenied, "read-only: nobody has write permission");
  }
  return kSuccess;
}

namespace {
std::atomic<bool> procMissing{false};
}  // namespace

bool ProcMissing() { return procMissing.load(std::memory_order_relaxed); }
void NoteProcMissing() { procMissing.store(true, std::memory_order_relaxed); }

int ReopenForAccess(int path, int access) {
  char name[40];
  const int length = std::snprintf(name, sizeof name, "/proc/self/fd/%d", path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof name) {
    errno = EINVAL;
    return -1;
  }
  // Never waits: not for the lease another program holds on the file.
  const int fd = ::open(name, access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  // A page open for its cut is written as any file is, without the open's flag.
  if (fd >= 0 && access != O_RDONLY && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace posix

namespace {

// A folder that only root or this user can change: theirs, and writable by nobody else
// (unless its sticky bit keeps others from renaming what is not theirs).
bool TrustedFolder(const struct stat& folder) {
  const uid_t self = ::geteuid();
  if (folder.st_uid != 0 && folder.st_uid != self) return false;
  return (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (folder.st_mode & S_ISVTX) != 0;
}

// A link that only root or this user can have placed where it is, or moved there: it
// and the folder holding it are theirs, and nobody else may change that folder.
bool TrustedLink(const struct stat& link, const struct stat& folder) {
  const uid_t self = ::geteuid();
  return (link.st_uid == 0 || link.st_uid == self) && TrustedFolder(folder);
}

constexpr int kMaxLinks = 40;  // as the kernel counts them

ErrorCode Untrusted(bool strict) {
  return posix::Refusal(kUntrustedMountPoint, strict ? "a link or a folder on its way that another user could change"
                                                     : "a symbolic link that another user could have placed");
}

// Resolves path from the folder current a name at a time, as the kernel would, but
// follows a link only where nobody else could have placed it: another user's link,
// made where the user named a folder the moment before, would lead the run into
// folders that user cannot write. With strict set, every folder passed through on the
// way must be one nobody else can change, too. links counts the links followed so far.
ErrorCode ResolveFrom(Descriptor current, const std::string& path, bool strict, int links, Descriptor& out) {
  std::vector<std::string> parts;  // still to resolve, the next one last
  const auto push = [&](std::string_view text) {
    std::vector<std::string> names;
    while (!text.empty()) {
      const std::size_t slash = text.find('/');
      names.emplace_back(text.substr(0, slash));
      if (slash == std::string_view::npos) break;
      text.remove_prefix(slash + 1);
    }
    parts.insert(parts.end(), names.rbegin(), names.rend());
  };
  if (!current.Valid()) return FromErrno(errno);
  push(path);
  while (!parts.empty()) {
    const std::string name = std::move(parts.back());
    parts.pop_back();
    if (name.empty() || name == ".") continue;
    struct stat folder {};
    if (strict) {
      if (::fstat(current.Get(), &folder) != 0) return FromErrno(errno);
      if (!TrustedFolder(folder)) return Untrusted(strict);
    }
    Descriptor next(::openat(current.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.Valid()) return errno == ENOENT ? posix::Because(kPathNotFound, ENOENT) : FromErrno(errno);
    struct stat st {};
    if (::fstat(next.Get(), &st) != 0) return FromErrno(errno);
    if (S_ISLNK(st.st_mode)) {
      if (!strict && ::fstat(current.Get(), &folder) != 0) return FromErrno(errno);
      if (!TrustedLink(st, folder)) return Untrusted(strict);
      if (++links > kMaxLinks) return posix::Because(kStoppedOnSymlink, ELOOP);
      std::string target(PATH_MAX, '\0');
      const ssize_t length = ::readlinkat(next.Get(), "", target.data(), target.size());
      if (length < 0) return FromErrno(errno);
      target.resize(static_cast<std::size_t>(length));
      if (!target.empty() && target.front() == '/') {
        current.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!current.Valid()) return FromErrno(errno);
      }
      push(target);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return posix::Because(kPathNotFound, ENOTDIR);
    current = std::move(next);
  }
  out = std::move(current);
  return kSuccess;
}

ErrorCode ResolveFolder(const std::string& path, Descriptor& out) {
  Descriptor start(::open(!path.empty() && path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  return ResolveFrom(std::move(start), path, false, 0, out);
}

}  // namespace

ErrorCode Folder::Open(const std::string& path, bool) {
  Close();
  // O_PATH: the handle serves to reach what lies below and to tell the folder's
  // identity; each listing opens the folder for reading itself.
  try {
    Descriptor fd;
    if (const ErrorCode code = ResolveFolder(path, fd)) return code;
    handle_ = fd.Release();
    return kSuccess;
  } catch (const std::bad_alloc&) {
    return posix::Because(kNotEnoughMemory, ENOMEM);
  }
}

void Folder::Close() {
  if (IsOpen()) ::close(Fd(std::exchange(handle_, kInvalid)));
}

ErrorCode Folder::OpenLinked(const std::string& relative, LinkTrust trust, Folder& folder) const {
  folder.Close();
  if (!IsOpen() || relative.empty()) return posix::Refusal(kInvalidParameter);
  try {
    Folder parent;
    if (const ErrorCode code = OpenFolder(FolderOf(relative), parent); code != kSuccess) return code;
    const std::string name = NameOf(relative);
    struct stat link {};
    if (::fstatat(Fd(parent.handle_), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? posix::Because(kPathNotFound, ENOENT) : FromErrno(errno);
    }
    if (!S_ISLNK(link.st_mode)) return posix::Refusal(kFileInvalid, "no longer a link: changed during the run");
    Descriptor fd;
    if (trust == LinkTrust::Any) {
      // Only read below it: the kernel follows it as any reader would.
      fd.Reset(::openat(Fd(parent.handle_), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!fd.Valid()) return errno == ENOENT ? posix::Because(kPathNotFound, ENOENT) : FromErrno(errno);
    } else {
      struct stat holder {};
      if (::fstat(Fd(parent.handle_), &holder) != 0) return FromErrno(errno);
      if (!TrustedLink(link, holder)) return Untrusted(false);
      std::string target(PATH_MAX, '\0');
      const ssize_t length = ::readlinkat(Fd(parent.handle_), name.c_str(), target.data(), target.size());
      if (length < 0) return FromErrno(errno);
      target.resize(static_cast<std::size_t>(length));
      Descriptor start(!target.empty() && target.front() == '/' ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                                                : ::fcntl(Fd(parent.handle_), F_DUPFD_CLOEXEC, 0));
      if (const ErrorCode code = ResolveFrom(std::move(start), target, true, 1, fd); code != kSuccess) return code;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return FromErrno(errno);
    if (!S_ISDIR(st.st_mode)) return posix::Because(kPathNotFound, ENOTDIR);
    folder.handle_ = fd.Release();
    return kSuccess;
  } catch (const std::bad_alloc&) {
    return posix::Because(kNotEnoughMemory, ENOMEM);
  }
}

ErrorCode Folder::OpenFolder(const std::string& relative, Folder& folder) const {
  folder.Close();
  if (!IsOpen()) return posix::Refusal(kInvalidParameter);
  try {
    Descriptor fd;
    if (const ErrorCode code = Reach(Fd(handle_), relative, O_PATH, fd)) {
      return code == kFileNotFound ? posix::Because(kPathNotFound, ENOENT) : code;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return FromErrno(errno);
    if (S_ISLNK(st.st_mode)) return posix::Refusal(kReparsePointEncountered, "a symbolic link");
    if (!S_ISDIR(st.st_mode)) return posix::Because(kPathNotFound, ENOTDIR);
    folder.handle_ = fd.Release();
    return kSuccess;
  } catch (const std::bad_alloc&) {
    return posix::Because(kNotEnoughMemory, ENOMEM);
  }
}

namespace {

// What the one open of a page for reading answers for itself; any other failure (a
// link, a folder, a pipe or a device at the name, or a flag the kernel does not know)
// is told again by the open that tells kinds apart.
bool OwnAnswer(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EWOULDBLOCK:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENAMETOOLONG: return true;
    default: return false;
  }
}

// The page at relative opened for reading in one call, when the kernel can refuse
// every kind but a regular file at the open; false when it cannot, or when the
// failure is one whose cause the open that tells kinds apart names better.
bool OpenRegular(int folder, const std::string& relative, Descriptor& fd, struct stat& st, ErrorCode& code) {
  if (!haveOpenat2.load(std::memory_order_relaxed) || !haveRegularOnly.load(std::memory_order_relaxed)) return false;
  open_how how{};
  how.flags = static_cast<std::uint64_t>(O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC) | kRegularOnly;
  how.resolve = kBeneath;
  fd.Reset(static_cast<int>(::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how)));
  if (!fd.Valid()) {
    const int error = errno;
    if (error == EINVAL) haveRegularOnly.store(false, std::memory_order_relaxed);
    if (!OwnAnswer(error)) return false;
    code = posix::OpenFailure(error);
    return true;
  }
  code = ::fstat(fd.Get(), &st) == 0 ? posix::KindRefusal(st, O_RDONLY) : FromErrno(errno);
  if (code != kSuccess) fd.Reset();
  return true;
}

ErrorCode OpenBelow(int folder, const std::string& relative, int access, Descriptor& fd, struct stat& st) {
  try {
    if (!StaysBelow(relative)) return posix::Refusal(kBadPathname, "the path does not lie below the folder named");
    ErrorCode code = kSuccess;
    if (access == O_RDONLY && OpenRegular(folder, relative, fd, st, code)) return code;
    const auto reach = [&](int flags, Descriptor& out) { return Reach(folder, relative, flags, out); };
    return posix::OpenChecked(reach, access, fd, st);
  } catch (const std::bad_alloc&) {
    return posix::Because(kNotEnoughMemory, ENOMEM);
  }
}

}  // namespace

ErrorCode Folder::OpenFile(const std::string& relative, bool write, File& file) const {
  file.Close();
  if (!IsOpen() || relative.empty()) return posix::Refusal(kInvalidParameter);
  if (const ErrorCode code = fault::Injected(write ? Op::OpenReadWrite : Op::OpenRead)) return code;
  Descriptor fd;
  struct stat st {};
  if (const ErrorCode code = OpenBelow(Fd(handle_), relative, write ? O_RDWR : O_RDONLY, fd, st)) return code;
  Give(file, fd.Release(), posix::IdentityOf(st), posix::HasHoles(st));
  return kSuccess;
}

ErrorCode Folder::OpenRead(const std::string& relative, File& file) const { return OpenFile(relative, false, file); }

ErrorCode Folder::OpenReadWrite(const std::string& relative, File& file) const {
  return OpenFile(relative, true, file);
}

ErrorCode Folder::LinkTarget(const std::string& relative, std::string& target) const {
  Folder parent;
  if (const ErrorCode code = OpenFolder(FolderOf(relative), parent); code != kSuccess) return code;
  std::string text(PATH_MAX, '\0');
  const ssize_t length = ::readlinkat(Fd(parent.handle_), NameOf(relative).c_str(), text.data(), text.size());
  if (length < 0) return FromErrno(errno);
  text.resize(static_cast<std::size_t>(length));
  target = std::move(text);
  return kSuccess;
}

ErrorCode Folder::Identity(FolderIdentity& identity) const {
  if (!IsOpen()) return posix::Refusal(kInvalidParameter);
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0) return FromErrno(errno);
  identity.volume = static_cast<std::uint64_t>(st.st_dev);
  identity.index = static_cast<std::uint64_t>(st.st_ino);
  return kSuccess;
}

namespace {

struct Listing {
  DIR* dir = nullptr;
  ~Listing() {
    if (dir != nullptr) ::closedir(dir);
  }
};

Listing* L(void* state) { return static_cast<Listing*>(state); }

FolderEntry::Kind KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return FolderEntry::Kind::Folder;
  return S_ISREG(mode) ? FolderEntry::Kind::File : FolderEntry::Kind::Other;
}

// The kind readdir reports saves a stat for everything but links, which are described
// by what they lead to, as the directory search describes them.
void Describe(DIR* dir, const dirent& ent, FolderEntry& entry) {
  entry.isLink = false;
  struct stat st {};
  switch (ent.d_type) {
    case DT_DIR: entry.kind = FolderEntry::Kind::Folder; return;
    case DT_REG: entry.kind = FolderEntry::Kind::File; return;
    case DT_LNK: break;
    case DT_UNKNOWN:
      if (::fstatat(::dirfd(dir), ent.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        entry.kind = FolderEntry::Kind::Other;  // gone since it was listed
        return;
      }
      if (!S_ISLNK(st.st_mode)) {
        entry.kind = KindOf(st.st_mode);
        return;
      }
      break;
    default: entry.kind = FolderEntry::Kind::Other; return;
  }
  entry.isLink = true;
  entry.kind = ::fstatat(::dirfd(dir), ent.d_name, &st, 0) == 0 ? KindOf(st.st_mode) : FolderEntry::Kind::Other;
}

ErrorCode NextOf(Listing& listing, FolderEntry& entry) {
  for (;;) {
    errno = 0;
    const dirent* ent = ::readdir(listing.dir);
    if (ent == nullptr) return errno == 0 ? kNoMoreFiles : FromErrno(errno);
    const std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    entry.name.assign(name);
    entry.shortName.clear();
    Describe(listing.dir, *ent, entry);
    return kSuccess;
  }
}

}  // namespace

ErrorCode FolderListing::First(const Folder& folder, FolderEntry& entry) {
  Close();
  if (!folder.IsOpen()) return posix::Refusal(kInvalidParameter);
  if (const ErrorCode code = fault::Injected(Op::FindFirst)) return code;
  try {
    auto listing = std::make_unique<Listing>();
    // A description of its own: the held handle's position is nobody's to move.
    Descriptor fd(::openat(Fd(folder.handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) return FromErrno(errno);
    listing->dir = ::fdopendir(fd.Get());
    if (listing->dir == nullptr) return FromErrno(errno);
    fd.Release();
    state_ = listing.release();
    const ErrorCode code = NextOf(*L(state_), entry);
    if (code != kSuccess) Close();
    return code;
  } catch (const std::bad_alloc&) {
    Close();
    return posix::Because(kNotEnoughMemory, ENOMEM);
  }
}

ErrorCode FolderListing::Next(FolderEntry& entry) {
  if (state_ == nullptr) return posix::Refusal(kInvalidParameter);
  if (const ErrorCode code = fault::Injected(Op::FindNext)) return code;
  try {
    return NextOf(*L(state_), entry);
  } catch (const std::bad_alloc&) {
    return posix::Because(kNotEnoughMemory, ENOMEM);
  }
}

void FolderListing::Close() { delete L(std::exchange(state_, nullptr)); }

}  // namespace kovrin::platform
