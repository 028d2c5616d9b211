#pragma once
// What the Windows backend's file and folder opens share. Only the Windows backend
// includes this header.

#include <windows.h>

#include <string>
#include <utility>

#include "platform/file.h"

namespace kovrin::platform::win32 {

// A handle that closes itself.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE Get() const { return handle_; }
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (Valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

// The identity from three cheap queries: the index, the times and attributes, the size
// and names. The volume is left out: the cut reaches the file through a path that the
// final-path check holds to the folder the user named.
ErrorCode QueryIdentity(HANDLE handle, FileIdentity& identity, DWORD& attributes);

// The path the system resolved the open handle to, without the "\\?\" it puts first,
// upper-cased for a comparison that ignores case as the file system does.
bool FinalPath(HANDLE handle, std::string& path);

// A reparse point that stands for another place: a symbolic link, a junction, a mount
// point.
bool IsLinkReparse(DWORD attributes, DWORD tag);

}  // namespace kovrin::platform::win32
