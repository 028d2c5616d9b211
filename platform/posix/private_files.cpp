#include "platform/private_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/path.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/file_stat.h"

namespace kovrin::platform {

namespace {

using posix::Descriptor;

ErrorCode LastError() { return posix::FromErrno(errno); }

std::string UserName(uid_t uid) {
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;
constexpr mode_t kOthersRead = S_IRGRP | S_IROTH;

// Root owns the system's folders; a folder of the user's own is the user's choice.
bool TrustedOwner(uid_t uid) { return uid == ::geteuid() || uid == 0; }

// Written to by others and without the sticky bit: they may remove or replace any name.
bool OpenToOthers(const struct stat& st) { return (st.st_mode & kOthersWrite) != 0 && (st.st_mode & S_ISVTX) == 0; }

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The folder part of path to open, and the last name.
bool Split(const std::string& path, std::string& folder, std::string& name) {
  folder = FolderOf(path);
  name = path.substr(folder.size());
  if (folder.empty()) folder.assign(1, '.');
  return !name.empty() && name != "." && name != "..";
}

// Checks one folder on the way to the journal folder; last: the journal folder itself,
// which must be the user's own and open to nobody else. made: this run just made it,
// so its mode is ours to set; a folder found there keeps the mode its owner gave it.
ErrorCode CheckFolder(int fd, bool last, bool made, std::string& why) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const ErrorCode code = LastError();
    why = "cannot be examined";
    return code;
  }
  const uid_t me = ::geteuid();
  if (last ? st.st_uid != me : !TrustedOwner(st.st_uid)) {
    why = "belongs to " + UserName(st.st_uid) + ", not to you (" + UserName(me) + ")" + (last ? "" : " or to root");
    return kAccessDenied;
  }
  if (!last && OpenToOthers(st)) {
    why = "can be written by others (mode " + Octal(st.st_mode) + "), who could replace what lies below it";
    return kAccessDenied;
  }
  if (!last || (st.st_mode & 07777) == 0700) return kSuccess;
  if (!made && (st.st_mode & 077) != 0) {
    // Closing it would lock its other users out: a web root, /tmp, even /.
    why = "was not made by kovrin-cli and is open to others (mode " + Octal(st.st_mode) +
          "); its mode is left as it is. If it holds nothing but your journals, close it (chmod 700); otherwise " +
          "choose a folder that does not exist yet, which kovrin-cli makes for you alone";
    return kAccessDenied;
  }
  if (made && ::fchmod(fd, 0700) != 0) {
    const ErrorCode code = LastError();
    why = "was made with mode " + Octal(st.st_mode) + " and cannot be given 0700";
    return code;
  }
  return kSuccess;
}

}  // namespace

ErrorCode File::OpenPrivate(const std::string& path, bool write, Privacy& privacy) {
  if (IsOpen()) Close();
  privacy = Privacy{};
  std::string folderPath, name;
  if (!Split(path, folderPath, name)) return kAccessDenied;
  const Descriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() < 0) return LastError();
  struct stat folderStat {};
  if (::fstat(folder.Get(), &folderStat) != 0) return LastError();
  // The kind first: opening a device can have effects of its own.
  struct stat before {};
  if (::fstatat(folder.Get(), name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
  if (S_ISLNK(before.st_mode)) return kStoppedOnSymlink;
  if (!S_ISREG(before.st_mode)) return kAccessDenied;
  Descriptor file(::openat(folder.Get(), name.c_str(),
                           (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.Get() < 0) return errno == ELOOP ? kStoppedOnSymlink : LastError();
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0) return LastError();
  if (!S_ISREG(st.st_mode)) return kAccessDenied;
  // Read, it is held shared: a run that still writes it holds it exclusively.
  if (::flock(file.Get(), (write ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? kSharingViolation : LastError();
  }
  privacy.user = UserName(::geteuid());
  privacy.owned = st.st_uid == ::geteuid();
  privacy.owner = UserName(st.st_uid);
  privacy.othersCanWrite = (st.st_mode & kOthersWrite) != 0;
  privacy.othersCanRead = (st.st_mode & kOthersRead) != 0;
  privacy.folderTrusted = TrustedOwner(folderStat.st_uid);
  privacy.folderOwner = UserName(folderStat.st_uid);
  privacy.folderOpen = OpenToOthers(folderStat);
  const FileIdentity identity = posix::IdentityOf(st);
  Adopt(file.Release(), &identity, posix::HasHoles(st));
  return kSuccess;
}

ErrorCode File::LockExclusive() {
  const int fd = static_cast<int>(handle_);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return LastError();
    heldByAnother_ = true;
    return kSharingViolation;
  }
  if (!std::exchange(heldByAnother_, false)) return kSuccess;
  // What the open learnt is older than the lock: the holder before may have changed
  // the file meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return LastError();
  identity_ = posix::IdentityOf(st);
  knownIdentity_ = true;
  knownLength_ = st.st_size;
  return kSuccess;
}

std::int64_t LockHolder(const std::string& path, std::vector<std::string>& arguments) {
  arguments.clear();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // "1: FLOCK  ADVISORY  WRITE 4242 fd:01:393219 0 EOF": the pid, and the file as
  // major:minor:inode in hexadecimal for the device, decimal for the inode.
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  std::int64_t holder = 0;
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, where;
    if (!(fields >> number >> kind >> mode >> access >> pid >> where)) continue;
    if (kind == "FLOCK" && access == "WRITE" && where == file) {
      holder = std::atoll(pid.c_str());
      break;
    }
  }
  if (holder <= 0) return 0;
  std::ifstream command("/proc/" + std::to_string(holder) + "/cmdline");
  for (std::string word; std::getline(command, word, '\0');) arguments.push_back(word);
  return holder;
}

ErrorCode DefaultJournalFolder(std::string& base, std::string& below) {
  // Root's journals are the system's: not in whatever home sudo left in HOME.
  if (::geteuid() == 0) {
    base = "/var/lib";
    below = "kovrin/journals";
    return kSuccess;
  }
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    base = state;
    below = "kovrin";
    return kSuccess;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = home;
  } else {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
      return kEnvVarNotFound;
    }
    base = found->pw_dir;
  }
  below = ".local/state/kovrin";
  return kSuccess;
}

ErrorCode MakePrivateFolder(const std::string& base, const std::string& below, std::string& folder, std::string& why) {
  folder = base;
  Descriptor dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) {
    const ErrorCode code = LastError();
    why = "cannot be opened";
    return code;
  }
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= below.size();) {
    const std::size_t slash = below.find('/', start);
    const std::size_t end = slash == std::string::npos ? below.size() : slash;
    if (end > start) parts.push_back(below.substr(start, end - start));
    start = end + 1;
  }
  if (ErrorCode code = CheckFolder(dir.Get(), parts.empty(), false, why)) return code;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (folder.empty() || folder.back() != '/') folder += '/';
    folder += part;
    const bool made = ::mkdirat(dir.Get(), part.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
      const ErrorCode code = LastError();
      why = "cannot be created";
      return code;
    }
    const int next = ::openat(dir.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int error = errno;
      struct stat st {};
      if (::fstatat(dir.Get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        why = "is a symbolic link; the journal folder is never reached through one";
        return kStoppedOnSymlink;
      }
      why = error == ENOTDIR ? "is not a folder" : "cannot be opened";
      errno = error;
      return LastError();
    }
    dir.Reset(next);
    if (ErrorCode code = CheckFolder(dir.Get(), i + 1 == parts.size(), made, why)) return code;
  }
  return kSuccess;
}

ErrorCode RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return kSuccess;
  if (errno == EEXIST) return kFileExists;
  if (errno != EINVAL && errno != ENOSYS) return LastError();
  // A file system without the flag: a second name, which link never puts over another.
  if (::link(from.c_str(), to.c_str()) != 0) return errno == EEXIST ? kFileExists : LastError();
  return ::unlink(from.c_str()) == 0 ? kSuccess : LastError();
}

ErrorCode RemoveSameFile(const std::string& path, const FileIdentity& identity) {
  std::string folderPath, name;
  if (!Split(path, folderPath, name)) return kFileNotFound;
  const Descriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() < 0) return LastError();
  struct stat st {};
  if (::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
  const FileIdentity now = posix::IdentityOf(st);
  if (!S_ISREG(st.st_mode) || !now.SameFile(identity)) return kFileNotFound;
  return ::unlinkat(folder.Get(), name.c_str(), 0) == 0 ? kSuccess : LastError();
}

ErrorCode FolderOwnedByUser(const std::string& path, FolderIdentity& identity, bool& owned) {
  owned = false;
  const Descriptor dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) return LastError();
  struct stat st {};
  if (::fstat(dir.Get(), &st) != 0) return LastError();
  identity.volume = static_cast<std::uint64_t>(st.st_dev);
  identity.index = static_cast<std::uint64_t>(st.st_ino);
  owned = st.st_uid == ::geteuid();
  return kSuccess;
}

ErrorCode FolderWithin(const std::string& folder, const std::string& root, bool& within) {
  within = false;
  struct stat rootStat {};
  if (::stat(root.c_str(), &rootStat) != 0) return LastError();
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) return LastError();
  // Up through "..", each folder compared by its identity, until the top, where ".."
  // is the folder itself. A path cannot be deeper than PATH_MAX allows.
  for (int depth = 0; depth < 4096; ++depth) {
    struct stat st {};
    if (::fstat(dir.Get(), &st) != 0) return LastError();
    if (st.st_dev == rootStat.st_dev && st.st_ino == rootStat.st_ino) {
      within = true;
      return kSuccess;
    }
    const int up = ::openat(dir.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (up < 0) return LastError();
    dir.Reset(up);
    struct stat upStat {};
    if (::fstat(dir.Get(), &upStat) != 0) return LastError();
    if (upStat.st_dev == st.st_dev && upStat.st_ino == st.st_ino) return kSuccess;
  }
  return kSuccess;
}

}  // namespace kovrin::platform
