#include "platform/file.h"

#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

#include "platform/fault.h"
#include "platform/win32/device_names.h"
#include "platform/win32/file_handle.h"
#include "platform/win32/private_security.h"

namespace kovrin::platform {

namespace {

HANDLE H(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The file's index, which the Win32 calls give only together with the volume's serial
// number; asking the volume costs more than reading a small page under Wine.
struct InternalInformation {
  LARGE_INTEGER index;
};
using QueryInformationFile = LONG(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);
constexpr int kFileInternalInformation = 6;

// Everything the identity and the kind checks want in one query, where the system
// has it (Windows 10 and later): FILE_STAT_INFORMATION.
struct StatInformation {
  LARGE_INTEGER index;
  LARGE_INTEGER created;
  LARGE_INTEGER accessed;
  LARGE_INTEGER written;
  LARGE_INTEGER changed;
  LARGE_INTEGER allocated;
  LARGE_INTEGER size;
  ULONG attributes;
  ULONG reparseTag;
  ULONG links;
  ACCESS_MASK effectiveAccess;
};
constexpr int kFileStatInformation = 68;
constexpr LONG kInvalidInfoClass = static_cast<LONG>(0xC0000003);  // STATUS_INVALID_INFO_CLASS
constexpr LONG kNotImplemented = static_cast<LONG>(0xC0000002);    // STATUS_NOT_IMPLEMENTED

// Cleared for good when the system does not know the one query (Wine 8, Windows
// before 10); a file system that does not answer it is asked the three queries.
std::atomic<bool> haveStatQuery{true};

QueryInformationFile TheQuery() {
  static const QueryInformationFile query = reinterpret_cast<QueryInformationFile>(
      reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile")));
  return query;
}

}  // namespace

namespace win32 {

ErrorCode QueryIdentity(HANDLE handle, FileIdentity& identity, DWORD& attributes) {
  const QueryInformationFile query = TheQuery();
  if (query == nullptr) return ERROR_INVALID_FUNCTION;
  if (haveStatQuery.load(std::memory_order_relaxed)) {
    StatInformation stat{};
    IO_STATUS_BLOCK status{};
    const LONG result = query(handle, &status, &stat, sizeof stat, kFileStatInformation);
    if (result >= 0) {
      identity = FileIdentity{};
      identity.index = static_cast<std::uint64_t>(stat.index.QuadPart);
      identity.size = stat.size.QuadPart;
      identity.modified = stat.written.QuadPart;
      identity.links = stat.links;
      attributes = stat.attributes;
      return kSuccess;
    }
    if (result == kInvalidInfoClass || result == kNotImplemented) haveStatQuery.store(false, std::memory_order_relaxed);
  }
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
    return ::GetLastError();
  }
  InternalInformation internal{};
  IO_STATUS_BLOCK status{};
  if (query(handle, &status, &internal, sizeof internal, kFileInternalInformation) < 0) return ERROR_INVALID_FUNCTION;
  identity = FileIdentity{};
  identity.index = static_cast<std::uint64_t>(internal.index.QuadPart);
  identity.size = standard.EndOfFile.QuadPart;
  identity.modified = basic.LastWriteTime.QuadPart;
  identity.links = standard.NumberOfLinks;
  attributes = basic.FileAttributes;
  return kSuccess;
}

bool UnderWine() {
  static const bool wine = [] {
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

constexpr DWORD kMicrosoftTag = 0x80000000;
constexpr DWORD kNameSurrogateTag = 0x20000000;

// A reparse point stands for another place (symbolic link, junction, mount point)
// unless its tag says otherwise: a Microsoft tag without the name-surrogate bit, such
// as a cloud-file placeholder, is the file or folder itself. Wine leaves the tag unset,
// so an unknown tag counts as a link.
bool IsLinkReparse(DWORD attributes, DWORD tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  return (tag & kMicrosoftTag) == 0 || (tag & kNameSurrogateTag) != 0;
}

}  // namespace win32

using win32::Handle;
using win32::QueryIdentity;

// Windows offers no way to let go of one file's cached pages: nothing to do.
void File::Release(std::intptr_t handle, bool) { ::CloseHandle(H(handle)); }

void File::LeaveCacheAsFound() {}

ErrorCode File::OpenRead(const std::string& path) {
  if (IsOpen()) Close();
  if (ErrorCode code = fault::Injected(Op::OpenRead)) return code;
  // Nothing more is asked of the file here: a page read once and found clean needs
  // no more than its length.
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
  Adopt(reinterpret_cast<std::intptr_t>(h), nullptr, false);
  return kSuccess;
}

ErrorCode File::OpenReadWrite(const std::string& path) {
  if (IsOpen()) Close();
  if (ErrorCode code = fault::Injected(Op::OpenReadWrite)) return code;
  Handle h(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
  if (!h.Valid()) return ::GetLastError();
  // Windows refuses write access to a read-only file, but Wine running as root does
  // not; asking the open handle keeps the answer the same everywhere.
  FileIdentity identity;
  DWORD attributes = 0;
  if (ErrorCode code = QueryIdentity(h.Get(), identity, attributes)) return code;
  if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) return ERROR_ACCESS_DENIED;
  Adopt(reinterpret_cast<std::intptr_t>(h.Release()), &identity, (attributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0);
  return kSuccess;
}

ErrorCode File::CreateNew(const std::string& path) {
  if (IsOpen()) Close();
  // CREATE_NEW refuses every existing name, a link included; the DACL lets the user
  // alone in.
  win32::PrivateSecurity security;
  if (!security.Valid()) return ERROR_INVALID_SECURITY_DESCR;
  Handle h(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, security.Attributes(), CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.Valid()) {
    const ErrorCode code = ::GetLastError();
    return code == ERROR_ALREADY_EXISTS ? kFileExists : code;
  }
  FileIdentity identity;
  DWORD attributes = 0;
  if (ErrorCode code = QueryIdentity(h.Get(), identity, attributes)) return code;
  Adopt(reinterpret_cast<std::intptr_t>(h.Release()), &identity, false);
  return kSuccess;
}

ErrorCode File::Identity(FileIdentity& identity) {
  if (!knownIdentity_) {
    DWORD attributes = 0;
    if (ErrorCode code = QueryIdentity(H(handle_), identity_, attributes)) return code;
    knownIdentity_ = true;
    mayHaveHoles_ = (attributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0;
  }
  identity = identity_;
  return kSuccess;
}

bool File::MayHaveHoles() {
  FileIdentity identity;
  return Identity(identity) == kSuccess && mayHaveHoles_;
}

ErrorCode File::SystemLength(std::int64_t& length) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(H(handle_), &size)) return ::GetLastError();
  length = size.QuadPart;
  return kSuccess;
}

ErrorCode File::SystemRead(void* buffer, std::uint32_t count, std::uint32_t& done) {
  done = 0;
  if (ErrorCode code = fault::Injected(Op::Read)) return code;
  DWORD got = 0;
  if (!::ReadFile(H(handle_), buffer, count, &got, nullptr)) return ::GetLastError();
  done = got;
  return kSuccess;
}

ErrorCode File::SystemWrite(const void* data, std::uint32_t count) {
  if (ErrorCode code = fault::Injected(Op::Write)) return code;
  const auto* in = static_cast<const char*>(data);
  while (count > 0) {
    DWORD written = 0;
    if (!::WriteFile(H(handle_), in, count, &written, nullptr)) return ::GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    in += written;
    count -= written;
  }
  return kSuccess;
}

ErrorCode File::Position(std::int64_t& position) const {
  if (ErrorCode code = fault::Injected(Op::Position)) return code;
  LARGE_INTEGER zero{}, at{};
  if (!::SetFilePointerEx(H(handle_), zero, &at, FILE_CURRENT)) return ::GetLastError();
  position = at.QuadPart;
  return kSuccess;
}

ErrorCode File::SystemSeek(std::int64_t offset) {
  if (ErrorCode code = fault::Injected(Op::Seek)) return code;
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  if (!::SetFilePointerEx(H(handle_), to, nullptr, FILE_BEGIN)) return ::GetLastError();
  return kSuccess;
}

ErrorCode File::SystemSetEnd() {
  if (ErrorCode code = fault::Injected(Op::SetEnd)) return code;
  return ::SetEndOfFile(H(handle_)) ? kSuccess : ErrorCode(::GetLastError());
}

ErrorCode File::Flush() {
  if (ErrorCode code = fault::Injected(Op::Flush)) return code;
  return ::FlushFileBuffers(H(handle_)) ? kSuccess : ErrorCode(::GetLastError());
}

// NTFS logs a new name with the file's metadata; FlushFileBuffers on the file commits
// that log. A folder handle cannot be flushed without write access to the folder.
ErrorCode FlushFolder(const std::string&) { return fault::Injected(Op::Flush); }

ErrorCode File::SystemNextDataRange(std::int64_t from, std::int64_t& data, std::int64_t& end) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(H(handle_), &size)) return ::GetLastError();
  const std::int64_t length = size.QuadPart;
  data = from < length ? from : length;
  end = length;
  if (from >= length) return kSuccess;
  FILE_ALLOCATED_RANGE_BUFFER query{};
  query.FileOffset.QuadPart = from;
  query.Length.QuadPart = length - from;
  FILE_ALLOCATED_RANGE_BUFFER range{};
  DWORD returned = 0;
  // One range is enough: the first one that holds data. ERROR_MORE_DATA only says
  // that more ranges follow.
  if (!::DeviceIoControl(H(handle_), FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, &range, sizeof range,
                         &returned, nullptr) &&
      ::GetLastError() != ERROR_MORE_DATA) {
    return kSuccess;  // the file system cannot tell: all of it is data
  }
  if (returned < sizeof range) {
    data = end = length;  // no data is stored in the rest
    return kSuccess;
  }
  const std::int64_t start = range.FileOffset.QuadPart;
  data = start > from ? start : from;
  end = start + range.Length.QuadPart < length ? start + range.Length.QuadPart : length;
  return kSuccess;
}

ErrorCode File::SystemClose() {
  if (!IsOpen()) return kSuccess;
  HANDLE h = H(std::exchange(handle_, kInvalid));
  if (ErrorCode code = fault::Injected(Op::Close)) {
    ::CloseHandle(h);
    return code;
  }
  return ::CloseHandle(h) ? kSuccess : ErrorCode(::GetLastError());
}

}  // namespace kovrin::platform
