#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/fault.h"
#include "platform/posix/checked_open.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/file_stat.h"
#include "platform/posix/page_cache.h"

namespace kovrin::platform {

namespace {

using posix::Descriptor;

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

ErrorCode LastError() { return posix::FromErrno(errno); }

// Opens path, links followed, for access once its kind is a regular file's; anything
// else is refused with access denied, as Windows refuses a directory.
ErrorCode OpenByName(const std::string& path, int access, Descriptor& fd, struct stat& st) {
  const auto reach = [&](int flags, Descriptor& out) {
    out.Reset(::open(path.c_str(), flags | O_CLOEXEC));
    return out.Valid() ? kSuccess : LastError();
  };
  const ErrorCode code = posix::OpenChecked(reach, access, fd, st);
  // By name, as Windows opens by name: what is not a page is access denied, with the
  // reason the kind check gave.
  switch (code) {
    case kDirectoryNotSupported: return posix::Because(kAccessDenied, EISDIR);
    case kCantAccessFile: return posix::Refusal(kAccessDenied, "not a regular file (a device, pipe or socket)");
    case kReparsePointEncountered: return posix::Refusal(kAccessDenied, "a symbolic link");
    default: return code;
  }
}

}  // namespace

void File::Release(std::intptr_t handle, bool letGoOfCache) {
  if (letGoOfCache) posix::LetGoOfCache(Fd(handle));
  ::close(Fd(handle));
}

void File::LeaveCacheAsFound() {
  if (!IsOpen()) return;
  letGoOfCache_ = !posix::AnyCached(Fd(handle_), knownIdentity_ ? identity_.size : 0);
}

ErrorCode File::OpenRead(const std::string& path) {
  if (IsOpen()) Close();
  if (ErrorCode code = fault::Injected(Op::OpenRead)) return code;
  Descriptor fd;
  struct stat st {};
  if (ErrorCode code = OpenByName(path, O_RDONLY, fd, st)) return code;
  const FileIdentity identity = posix::IdentityOf(st);
  Adopt(fd.Release(), &identity, posix::HasHoles(st));
  return kSuccess;
}

ErrorCode File::OpenReadWrite(const std::string& path) {
  if (IsOpen()) Close();
  if (ErrorCode code = fault::Injected(Op::OpenReadWrite)) return code;
  // A directory, and a read-only file, are refused with access denied.
  Descriptor fd;
  struct stat st {};
  if (ErrorCode code = OpenByName(path, O_RDWR, fd, st)) return code;
  const FileIdentity identity = posix::IdentityOf(st);
  Adopt(fd.Release(), &identity, posix::HasHoles(st));
  return kSuccess;
}

ErrorCode File::CreateNew(const std::string& path) {
  if (IsOpen()) Close();
  // O_EXCL refuses every existing name, a dangling link included.
  Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (fd.Get() < 0) return LastError();
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return LastError();
  const FileIdentity identity = posix::IdentityOf(st);
  Adopt(fd.Release(), &identity, false);
  return kSuccess;
}

ErrorCode File::Identity(FileIdentity& identity) {
  // Every open here learns it with the kind check.
  if (!knownIdentity_) return posix::Refusal(kInvalidParameter);
  identity = identity_;
  return kSuccess;
}

bool File::MayHaveHoles() { return mayHaveHoles_; }

ErrorCode File::SystemLength(std::int64_t& length) {
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0) return LastError();
  length = st.st_size;
  return kSuccess;
}

ErrorCode File::SystemRead(void* buffer, std::uint32_t count, std::uint32_t& done) {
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

ErrorCode File::SystemWrite(const void* data, std::uint32_t count) {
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

ErrorCode File::SystemSeek(std::int64_t offset) {
  if (ErrorCode code = fault::Injected(Op::Seek)) return code;
  if (offset < 0) return posix::Refusal(kNegativeSeek);
  if (::lseek(Fd(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) return LastError();
  return kSuccess;
}

ErrorCode File::SystemSetEnd() {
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

ErrorCode File::SystemNextDataRange(std::int64_t from, std::int64_t& data, std::int64_t& end) {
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

ErrorCode File::SystemClose() {
  if (!IsOpen()) return kSuccess;
  const int fd = Fd(std::exchange(handle_, kInvalid));
  if (std::exchange(letGoOfCache_, false)) posix::LetGoOfCache(fd);
  if (ErrorCode code = fault::Injected(Op::Close)) {
    ::close(fd);
    return code;
  }
  return ::close(fd) == 0 ? kSuccess : LastError();
}

}  // namespace kovrin::platform
