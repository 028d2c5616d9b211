#include <windows.h>

#include "support/file_holds.h"

namespace kovrin::test {

ExclusiveHold::ExclusiveHold(const std::string& path)
    : handle_(reinterpret_cast<std::intptr_t>(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))) {}

ExclusiveHold::~ExclusiveHold() {
  if (Held()) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool ExclusiveHold::Supported() { return true; }

bool ExclusiveHold::Held() const { return reinterpret_cast<HANDLE>(handle_) != INVALID_HANDLE_VALUE; }

bool IsOpenHere(const std::string& path) {
  // Any open handle of ours would make an unshared open fail with a sharing violation.
  // Backup semantics let the same test see an open directory search.
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
  ::CloseHandle(h);
  return false;
}

}  // namespace kovrin::test
