#include "platform/file_exists.h"

#include <windows.h>

#include "platform/wildcard.h"
#include "platform/win32/device_names.h"

namespace kovrin::platform {

namespace {

FileKind KindOf(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory : FileKind::Regular;
}

}  // namespace

FileKind ProbeFile(const std::string& path, ErrorCode* why) {
  if (why != nullptr) *why = kSuccess;
  const auto missing = [why] {
    if (why != nullptr) *why = ::GetLastError();
    return FileKind::Missing;
  };
  if (NamesDevice(path)) return FileKind::Special;
  // A name without wildcards needs no directory search: one attribute query answers.
  const std::size_t cut = path.find_last_of("\\/:");
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (!HasWildcard(name)) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return missing();
    return KindOf(data.dwFileAttributes);
  }
  // The directory search, which takes the wildcards in the name.
  WIN32_FIND_DATAA found{};
  HANDLE search = ::FindFirstFileA(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return missing();
  ::FindClose(search);
  return KindOf(found.dwFileAttributes);
}

FileKind ProbeFile(const std::string& path, ErrorCode* why, FileIdentity*) { return ProbeFile(path, why); }

}  // namespace kovrin::platform
