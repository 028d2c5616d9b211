#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fault.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/stat_identity.h"

namespace kovrin::platform {

namespace {

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

ErrorCode LastError() { return posix::FromErrno(errno); }

using posix::HasHoles;
using posix::IdentityOf;

// No write bit for anyone is what Windows (and Wine) calls read-only; root gets
// through open() regardless, so the refusal is made here.
bool ReadOnly(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// Checks what an open returned: only a regular file qualifies. A directory is refused
// as Windows refuses it; a pipe or a device is refused once open without blocking.
ErrorCode CheckRegular(int fd, struct stat& st) {
  if (::fstat(fd, &st) != 0) return LastError();
  return S_ISREG(st.st_mode) ? kSuccess : kAccessDenied;
}

constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Opens path for a search or a cut. Opened without blocking, so that a pipe with no
// writer cannot hang the run before the kind check refuses it.
ErrorCode OpenRegular(const std::string& path, int access, int& fd, struct stat& st) {
  fd = ::open(path.c_str(), access | kOpenFlags);
  if (fd < 0) return LastError();
  if (ErrorCode code = CheckRegular(fd, st)) {
    ::close(fd);
    fd = -1;
    return code;
  }
  return kSuccess;
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A symbolic link met where O_NOFOLLOW forbids one: Linux says ELOOP for the last
// component and ENOTDIR for a link that O_DIRECTORY would have to follow.
ErrorCode LinkOr(ErrorCode code) { return errno == ELOOP ? kStoppedOnSymlink : code; }

// The components of path below root, or false when path does not lie below it.
bool ComponentsBelow(const std::string& root, const std::string& path, std::vector<std::string_view>& parts,
                     std::string& start) {
  std::string_view rest(path);
  if (root.empty()) {
    start.assign(1, !rest.empty() && rest.front() == '/' ? '/' : '.');
  } else {
    std::string_view base(root);
    while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
    if (!rest.starts_with(base)) return false;
    rest.remove_prefix(base.size());
    if (!rest.empty() && rest.front() != '/' && base != "/") return false;
    start = root;
  }
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == "..") return false;  // could climb out of root
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return !parts.empty();
}

}  // namespace

void File::Release(std::intptr_t handle) { ::close(Fd(handle)); }

ErrorCode File::OpenRead(const std::string& path) {
  if (IsOpen()) Close();
  if (ErrorCode code = fault::Injected(Op::OpenRead)) return code;
  int fd = -1;
  struct stat st {};
  if (ErrorCode code = OpenRegular(path, O_RDONLY, fd, st)) return code;
  const FileIdentity identity = IdentityOf(st);
  Adopt(fd, &identity, HasHoles(st));
  return kSuccess;
}

ErrorCode File::OpenReadWrite(const std::string& path) {
  if (IsOpen()) Close();
  if (ErrorCode code = fault::Injected(Op::OpenReadWrite)) return code;
  // O_RDWR on a directory fails with EISDIR, which maps to access denied.
  int fd = -1;
  struct stat st {};
  if (ErrorCode code = OpenRegular(path, O_RDWR, fd, st)) return code;
  if (ReadOnly(st)) {
    ::close(fd);
    return kAccessDenied;
  }
  const FileIdentity identity = IdentityOf(st);
  Adopt(fd, &identity, HasHoles(st));
  return kSuccess;
}

ErrorCode File::OpenReadWriteBelow(const std::string& root, const std::string& path) {
  if (IsOpen()) Close();
  if (ErrorCode code = fault::Injected(Op::OpenReadWrite)) return code;
  std::vector<std::string_view> parts;
  std::string start;
  try {
    if (!ComponentsBelow(root, path, parts, start)) return kBadPathname;
  } catch (const std::bad_alloc&) {
    return kNotEnoughMemory;
  }
  // Step by step from root, never following a link, so that no swap of a folder for
  // a link, however timed, can lead the open elsewhere.
  Descriptor folder(::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() < 0) return LastError();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string name(parts[i]);
    const int below = ::openat(folder.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (below < 0) {
      const int error = errno;
      // O_DIRECTORY with O_NOFOLLOW on a link says ENOTDIR; tell a link from a file.
      struct stat st {};
      if (::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return kStoppedOnSymlink;
      }
      errno = error;
      return LastError();
    }
    folder.Reset(below);
  }
  const std::string name(parts.back());
  // The kind first: opening a device can have effects of its own.
  struct stat before {};
  if (::fstatat(folder.Get(), name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
  if (S_ISLNK(before.st_mode)) return kStoppedOnSymlink;
  if (!S_ISREG(before.st_mode)) return kAccessDenied;
  Descriptor file(::openat(folder.Get(), name.c_str(), O_RDWR | O_NOFOLLOW | kOpenFlags));
  if (file.Get() < 0) return LinkOr(LastError());
  struct stat st {};
  if (ErrorCode code = CheckRegular(file.Get(), st)) return code;
  // Swapped between the look and the open: not the file that was looked at.
  if (st.st_dev != before.st_dev || st.st_ino != before.st_ino) return kStoppedOnSymlink;
  if (ReadOnly(st)) return kAccessDenied;
  const FileIdentity identity = IdentityOf(st);
  Adopt(file.Release(), &identity, HasHoles(st));
  return kSuccess;
}

ErrorCode File::CreateNew(const std::string& path) {
  if (IsOpen()) Close();
  // O_EXCL refuses every existing name, a dangling link included.
  Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (fd.Get() < 0) return errno == EEXIST ? kFileExists : LastError();
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return LastError();
  const FileIdentity identity = IdentityOf(st);
  Adopt(fd.Release(), &identity, false);
  return kSuccess;
}

ErrorCode File::Identity(FileIdentity& identity) {
  // Every open here learns it with the kind check.
  if (!knownIdentity_) return kInvalidParameter;
  identity = identity_;
  return kSuccess;
}

bool File::MayHaveHoles() { return mayHaveHoles_; }

ErrorCode File::Length(std::int64_t& length) {
  if (ErrorCode code = fault::Injected(Op::Length)) return code;
  if (knownLength_ >= 0) {
    length = std::exchange(knownLength_, -1);
    return kSuccess;
  }
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0) return LastError();
  length = st.st_size;
  return kSuccess;
}

ErrorCode File::Read(void* buffer, std::uint32_t count, std::uint32_t& done) {
  knownLength_ = -1;
  done = 0;
  if (ErrorCode code = fault::Injected(Op::Read)) return code;
  auto* out = static_cast<char*>(buffer);
  // read() may stop early on a signal; only the end of the file ends a read short.
  while (done < count) {
    const ssize_t n = ::read(Fd(handle_), out + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) break;
    done += static_cast<std::uint32_t>(n);
  }
  return kSuccess;
}

ErrorCode File::Write(const void* data, std::uint32_t count) {
  knownLength_ = -1;
  if (ErrorCode code = fault::Injected(Op::Write)) return code;
  const auto* in = static_cast<const char*>(data);
  std::uint32_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(Fd(handle_), in + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    done += static_cast<std::uint32_t>(n);
  }
  return kSuccess;
}

ErrorCode File::Position(std::int64_t& position) const {
  if (ErrorCode code = fault::Injected(Op::Position)) return code;
  const off_t at = ::lseek(Fd(handle_), 0, SEEK_CUR);
  if (at < 0) return LastError();
  position = at;
  return kSuccess;
}

ErrorCode File::Seek(std::int64_t offset) {
  knownLength_ = -1;
  if (ErrorCode code = fault::Injected(Op::Seek)) return code;
  if (offset < 0) return kNegativeSeek;
  if (::lseek(Fd(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) return LastError();
  return kSuccess;
}

ErrorCode File::SetEnd() {
  knownLength_ = -1;
  if (ErrorCode code = fault::Injected(Op::SetEnd)) return code;
  const off_t at = ::lseek(Fd(handle_), 0, SEEK_CUR);
  if (at < 0) return LastError();
  while (::ftruncate(Fd(handle_), at) != 0) {
    if (errno != EINTR) return LastError();
  }
  return kSuccess;
}

ErrorCode File::Flush() {
  if (ErrorCode code = fault::Injected(Op::Flush)) return code;
  while (::fsync(Fd(handle_)) != 0) {
    if (errno != EINTR) return LastError();
  }
  return kSuccess;
}

ErrorCode FlushFolder(const std::string& folder) {
  if (ErrorCode code = fault::Injected(Op::Flush)) return code;
  const Descriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() < 0) return LastError();
  while (::fsync(fd.Get()) != 0) {
    if (errno != EINTR) return LastError();
  }
  return kSuccess;
}

ErrorCode File::NextDataRange(std::int64_t from, std::int64_t& data, std::int64_t& end) {
  knownLength_ = -1;
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0) return LastError();
  const off_t length = st.st_size;
  if (from >= length) {
    data = end = length;
    return kSuccess;
  }
  const off_t start = ::lseek(Fd(handle_), static_cast<off_t>(from), SEEK_DATA);
  if (start < 0) {
    if (errno == ENXIO) {  // only a hole is left
      data = end = length;
      return kSuccess;
    }
    if (errno != EINVAL && errno != EOPNOTSUPP) return LastError();
    data = from;  // the file system cannot tell: all of it is data
    end = length;
    return kSuccess;
  }
  const off_t hole = ::lseek(Fd(handle_), start, SEEK_HOLE);
  if (hole < 0) return LastError();
  data = start;
  end = hole < length ? hole : length;
  return kSuccess;
}

ErrorCode File::Close() {
  if (!IsOpen()) return kSuccess;
  knownLength_ = -1;
  const int fd = Fd(std::exchange(handle_, kInvalid));
  if (ErrorCode code = fault::Injected(Op::Close)) {
    ::close(fd);
    return code;
  }
  return ::close(fd) == 0 ? kSuccess : LastError();
}

}  // namespace kovrin::platform
