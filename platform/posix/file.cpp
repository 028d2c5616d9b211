#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/fault.h"
#include "platform/posix/errno_map.h"

namespace kovrin::platform {

namespace {

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

ErrorCode LastError() { return posix::FromErrno(errno); }

}  // namespace

File::~File() {
  if (IsOpen()) ::close(Fd(handle_));
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kInvalid)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) ::close(Fd(handle_));
    handle_ = std::exchange(other.handle_, kInvalid);
  }
  return *this;
}

ErrorCode File::OpenRead(const std::string& path) {
  if (IsOpen()) Close();
  if (ErrorCode code = fault::Injected(Op::OpenRead)) return code;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LastError();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const ErrorCode code = S_ISDIR(st.st_mode) ? kAccessDenied : LastError();
    ::close(fd);
    return code;
  }
  handle_ = fd;
  return kSuccess;
}

ErrorCode File::OpenReadWrite(const std::string& path) {
  if (IsOpen()) Close();
  if (ErrorCode code = fault::Injected(Op::OpenReadWrite)) return code;
  // O_RDWR on a directory fails with EISDIR, which maps to access denied.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return LastError();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const ErrorCode code = LastError();
    ::close(fd);
    return code;
  }
  // No write bit for anyone is what Windows (and Wine) calls read-only; root gets
  // through open() regardless, so the refusal is made here.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    ::close(fd);
    return kAccessDenied;
  }
  handle_ = fd;
  return kSuccess;
}

ErrorCode File::Length(std::int64_t& length) const {
  if (ErrorCode code = fault::Injected(Op::Length)) return code;
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0) return LastError();
  length = st.st_size;
  return kSuccess;
}

ErrorCode File::Read(void* buffer, std::uint32_t count, std::uint32_t& done) {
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

ErrorCode File::Position(std::int64_t& position) const {
  if (ErrorCode code = fault::Injected(Op::Position)) return code;
  const off_t at = ::lseek(Fd(handle_), 0, SEEK_CUR);
  if (at < 0) return LastError();
  position = at;
  return kSuccess;
}

ErrorCode File::Seek(std::int64_t offset) {
  if (ErrorCode code = fault::Injected(Op::Seek)) return code;
  if (offset < 0) return kNegativeSeek;
  if (::lseek(Fd(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) return LastError();
  return kSuccess;
}

ErrorCode File::SetEnd() {
  if (ErrorCode code = fault::Injected(Op::SetEnd)) return code;
  const off_t at = ::lseek(Fd(handle_), 0, SEEK_CUR);
  if (at < 0) return LastError();
  while (::ftruncate(Fd(handle_), at) != 0) {
    if (errno != EINTR) return LastError();
  }
  return kSuccess;
}

ErrorCode File::Close() {
  if (!IsOpen()) return kSuccess;
  const int fd = Fd(std::exchange(handle_, kInvalid));
  if (ErrorCode code = fault::Injected(Op::Close)) {
    ::close(fd);
    return code;
  }
  return ::close(fd) == 0 ? kSuccess : LastError();
}

}  // namespace kovrin::platform
