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

// The identity and the attributes from one query where the system has it, otherwise
// from three cheap ones: the index, the times and attributes, the size and names. The
// volume is left out: the cut reaches the file below the folder the user named, on
// its volume.
ErrorCode QueryIdentity(HANDLE handle, FileIdentity& identity, DWORD& attributes);

// Whether this program runs under Wine, whose file system and change notification
// are its host's and differ from Windows' where noted.
bool UnderWine();

// A reparse point that stands for another place: a symbolic link, a junction, a mount
// point.
bool IsLinkReparse(DWORD attributes, DWORD tag);

}  // namespace kovrin::platform::win32
