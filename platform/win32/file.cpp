#include "platform/file.h"

#include <windows.h>

#include <utility>

#include "platform/fault.h"

namespace kovrin::platform {

namespace {

HANDLE H(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

File::~File() {
  if (IsOpen()) ::CloseHandle(H(handle_));
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kInvalid)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) ::CloseHandle(H(handle_));
    handle_ = std::exchange(other.handle_, kInvalid);
  }
  return *this;
}

ErrorCode File::OpenRead(const std::string& path) {
  if (IsOpen()) Close();
  if (ErrorCode code = fault::Injected(Op::OpenRead)) return code;
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return kSuccess;
}

ErrorCode File::OpenReadWrite(const std::string& path) {
  if (IsOpen()) Close();
  if (ErrorCode code = fault::Injected(Op::OpenReadWrite)) return code;
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
  // Windows refuses write access to a read-only file, but Wine running as root does
  // not; asking the open handle keeps the answer the same everywhere.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) {
    const ErrorCode code = ::GetLastError();
    ::CloseHandle(h);
    return code;
  }
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) {
    ::CloseHandle(h);
    return ERROR_ACCESS_DENIED;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return kSuccess;
}

ErrorCode File::Length(std::int64_t& length) const {
  if (ErrorCode code = fault::Injected(Op::Length)) return code;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(H(handle_), &size)) return ::GetLastError();
  length = size.QuadPart;
  return kSuccess;
}

ErrorCode File::Read(void* buffer, std::uint32_t count, std::uint32_t& done) {
  done = 0;
  if (ErrorCode code = fault::Injected(Op::Read)) return code;
  DWORD got = 0;
  if (!::ReadFile(H(handle_), buffer, count, &got, nullptr)) return ::GetLastError();
  done = got;
  return kSuccess;
}

ErrorCode File::Position(std::int64_t& position) const {
  if (ErrorCode code = fault::Injected(Op::Position)) return code;
  LARGE_INTEGER zero{}, at{};
  if (!::SetFilePointerEx(H(handle_), zero, &at, FILE_CURRENT)) return ::GetLastError();
  position = at.QuadPart;
  return kSuccess;
}

ErrorCode File::Seek(std::int64_t offset) {
  if (ErrorCode code = fault::Injected(Op::Seek)) return code;
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  if (!::SetFilePointerEx(H(handle_), to, nullptr, FILE_BEGIN)) return ::GetLastError();
  return kSuccess;
}

ErrorCode File::SetEnd() {
  if (ErrorCode code = fault::Injected(Op::SetEnd)) return code;
  return ::SetEndOfFile(H(handle_)) ? kSuccess : ::GetLastError();
}

ErrorCode File::Close() {
  if (!IsOpen()) return kSuccess;
  HANDLE h = H(std::exchange(handle_, kInvalid));
  if (ErrorCode code = fault::Injected(Op::Close)) {
    ::CloseHandle(h);
    return code;
  }
  return ::CloseHandle(h) ? kSuccess : ::GetLastError();
}

}  // namespace kovrin::platform
