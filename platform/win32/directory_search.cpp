#include "platform/directory_search.h"

#include <windows.h>

#include <new>
#include <utility>

#include "platform/fault.h"
#include "platform/win32/file_handle.h"

namespace kovrin::platform {

namespace {

HANDLE H(void* handle) { return static_cast<HANDLE>(handle); }

ErrorCode Deliver(const WIN32_FIND_DATAA& data, FoundEntry& entry) {
  try {
    entry.name.assign(data.cFileName);
  } catch (const std::bad_alloc&) {
    return kNotEnoughMemory;
  }
  entry.attributes = data.dwFileAttributes;
  entry.isLink = win32::IsLinkReparse(data.dwFileAttributes, data.dwReserved0);  // the tag, for a reparse point
  return kSuccess;
}

}  // namespace

ErrorCode DirectorySearch::First(const std::string& pattern, std::uint32_t attributeSet, FoundEntry& entry) {
  Close();
  if (ErrorCode code = fault::Injected(Op::FindFirst)) return code;
  WIN32_FIND_DATAA data{};
  HANDLE search = ::FindFirstFileA(pattern.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return ::GetLastError();
  handle_ = search;
  attributeSet_ = attributeSet;
  while (!PassesAttributeFilter(data.dwFileAttributes, attributeSet_)) {
    if (!::FindNextFileA(search, &data)) {
      const ErrorCode code = ::GetLastError();
      Close();
      return code == ERROR_NO_MORE_FILES ? kFileNotFound : code;  // as when nothing matches
    }
  }
  if (ErrorCode code = Deliver(data, entry)) {
    Close();
    return code;
  }
  return kSuccess;
}

ErrorCode DirectorySearch::Next(FoundEntry& entry) {
  if (!IsOpen()) return kInvalidParameter;
  if (ErrorCode code = fault::Injected(Op::FindNext)) return code;
  WIN32_FIND_DATAA data{};
  do {
    if (!::FindNextFileA(H(handle_), &data)) return ::GetLastError();
  } while (!PassesAttributeFilter(data.dwFileAttributes, attributeSet_));
  return Deliver(data, entry);
}

void DirectorySearch::Close() {
  if (IsOpen()) ::FindClose(H(std::exchange(handle_, nullptr)));
}

}  // namespace kovrin::platform
