#include "platform/private_files.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <shlobj.h>

#include <vector>

#include "platform/path.h"
#include "platform/sized_text.h"
#include "platform/upper_case.h"
#include "platform/win32/private_security.h"

namespace kovrin::platform {

namespace {

using win32::ObjectExposure;

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (Valid()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE Get() const { return handle_; }
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_;
};

// A folder held open to be looked at; nobody may rename or delete it meanwhile.
HANDLE OpenFolder(const std::string& path, DWORD access, bool followLinks) {
  return ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

DWORD Attributes(HANDLE handle, DWORD& attributes) {
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return ::GetLastError();
  attributes = basic.FileAttributes;
  return ERROR_SUCCESS;
}

// The path the system resolved an open handle to, upper-cased, without "\\?\".
bool FinalPath(HANDLE handle, std::string& path) {
  const ErrorCode code = ReadSizedText(
      [handle](char* buffer, std::uint32_t size, std::uint32_t& result) -> ErrorCode {
        result = ::GetFinalPathNameByHandleA(handle, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        return result == 0 ? ErrorCode(::GetLastError()) : kSuccess;
      },
      kMaxPath, path);
  if (code != kSuccess) return false;
  if (path.rfind("\\\\?\\UNC\\", 0) == 0) {
    path = "\\\\" + path.substr(8);
  } else if (path.rfind("\\\\?\\", 0) == 0) {
    path.erase(0, 4);
  }
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
  UpperCase(path.data(), path.size());
  return true;
}

// Checks one folder on the way to the journal folder; the last one must be the user's
// own and open to nobody else. made: this run just made it, so its DACL is ours to set;
// a folder found there keeps the DACL its owner gave it.
ErrorCode CheckFolder(HANDLE folder, bool last, bool made, std::string& why) {
  ObjectExposure exposure;
  if (const DWORD code = win32::Examine(folder, exposure); code != ERROR_SUCCESS) {
    why = "cannot be examined";
    return code;
  }
  if (last ? !exposure.ownedByUser : !exposure.ownerTrusted) {
    why =
        "belongs to " + exposure.owner + ", not to you (" + win32::UserName() + ")" + (last ? "" : " or to the system");
    return kAccessDenied;
  }
  if (!last && exposure.othersCanReplace) {
    why = "lets others change what lies in it";
    return kAccessDenied;
  }
  if (!last || !(exposure.othersCanWrite || exposure.othersCanRead)) return kSuccess;
  if (!made) {
    // Closing it would lock its other users out.
    why =
        "was not made by kovrin-cli and lets others in; its access is left as it is. If it holds nothing but "
        "your journals, let yourself alone in; otherwise choose a folder that does not exist yet, which "
        "kovrin-cli makes for you alone";
    return kAccessDenied;
  }
  win32::PrivateSecurity security;
  const DWORD code =
      security.Valid()
          ? ::SetSecurityInfo(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, security.Dacl(), nullptr)
          : ERROR_INVALID_SECURITY_DESCR;
  if (code != ERROR_SUCCESS) {
    why = "was made open to others and cannot be closed to them";
    return code;
  }
  return kSuccess;
}

std::string Environment(const char* name) {
  std::string value;
  if (ReadSizedText(
          [name](char* buffer, std::uint32_t size, std::uint32_t& result) -> ErrorCode {
            result = ::GetEnvironmentVariableA(name, buffer, size);
            return result == 0 ? ErrorCode(::GetLastError()) : kSuccess;
          },
          kMaxPath, value) != kSuccess) {
    value.clear();
  }
  return value;
}

}  // namespace

ErrorCode File::OpenPrivate(const std::string& path, bool write, Privacy& privacy) {
  if (IsOpen()) Close();
  privacy = Privacy{};
  std::string folderPath = FolderOf(path);
  if (folderPath.empty()) folderPath.assign(1, '.');
  if (path.size() == folderPath.size()) return kAccessDenied;
  // Held, without leave to delete it, while the file is opened and looked at.
  const Handle folder(OpenFolder(folderPath, READ_CONTROL, true));
  if (!folder.Valid()) return ::GetLastError();
  const DWORD access = GENERIC_READ | READ_CONTROL | (write ? GENERIC_WRITE : 0);
  // Nobody else writes it meanwhile: a run that still writes it holds it open for
  // writing, and this open then fails as shared.
  const DWORD share = FILE_SHARE_READ;
  Handle file(::CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Valid()) return ::GetLastError();
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK) return kAccessDenied;
  DWORD attributes = 0;
  if (const DWORD code = Attributes(file.Get(), attributes); code != ERROR_SUCCESS) return code;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return kStoppedOnSymlink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return kAccessDenied;
  ObjectExposure fileExposure, folderExposure;
  if (const DWORD code = win32::Examine(file.Get(), fileExposure); code != ERROR_SUCCESS) return code;
  if (const DWORD code = win32::Examine(folder.Get(), folderExposure); code != ERROR_SUCCESS) return code;
  privacy.user = win32::UserName();
  privacy.owned = fileExposure.ownedByUser;
  privacy.owner = fileExposure.owner;
  privacy.othersCanWrite = fileExposure.othersCanWrite;
  privacy.othersCanRead = fileExposure.othersCanRead;
  privacy.folderTrusted = folderExposure.ownerTrusted;
  privacy.folderOwner = folderExposure.owner;
  privacy.folderOpen = folderExposure.othersCanReplace;
  Adopt(reinterpret_cast<std::intptr_t>(file.Release()), nullptr, false);
  return kSuccess;
}

// An open for writing that shares nothing keeps every other writer out already.
ErrorCode File::LockExclusive() { return kSuccess; }

// The Restart Manager could tell, at the cost of a session per question; the message
// names no process here.
std::int64_t LockHolder(const std::string&, std::vector<std::string>& arguments) {
  arguments.clear();
  return 0;
}

ErrorCode DefaultJournalFolder(std::string& base, std::string& below) {
  base = Environment("LOCALAPPDATA");
  if (base.empty()) {
    char path[MAX_PATH] = "";
    if (FAILED(::SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) {
      return kEnvVarNotFound;
    }
    base = path;
  }
  below = "KOVRIN\\journals";
  return kSuccess;
}

ErrorCode MakePrivateFolder(const std::string& base, const std::string& below, std::string& folder, std::string& why) {
  folder = base;
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= below.size();) {
    std::size_t end = start;
    while (end < below.size() && !IsSeparator(below[end])) ++end;
    if (end > start) parts.push_back(below.substr(start, end - start));
    start = end + 1;
  }
  {
    // The base as the system is laid out, links and all.
    const Handle handle(OpenFolder(base, READ_CONTROL | WRITE_DAC, true));
    if (!handle.Valid()) {
      const ErrorCode code = ::GetLastError();
      why = "cannot be opened";
      return code;
    }
    if (ErrorCode code = CheckFolder(handle.Get(), parts.empty(), false, why)) return code;
  }
  win32::PrivateSecurity security;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (folder.empty() || !IsSeparator(folder.back())) folder += '\\';
    folder += parts[i];
    const bool made = ::CreateDirectoryA(folder.c_str(), security.Attributes()) != FALSE;
    if (!made && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      const ErrorCode code = ::GetLastError();
      why = "cannot be created";
      return code;
    }
    const Handle handle(OpenFolder(folder, READ_CONTROL | WRITE_DAC, false));
    if (!handle.Valid()) {
      const ErrorCode code = ::GetLastError();
      why = "cannot be opened";
      return code;
    }
    DWORD attributes = 0;
    if (const DWORD code = Attributes(handle.Get(), attributes); code != ERROR_SUCCESS) {
      why = "cannot be examined";
      return code;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      why = "is a link or junction; the journal folder is never reached through one";
      return kStoppedOnSymlink;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      why = "is not a folder";
      return kAccessDenied;
    }
    if (ErrorCode code = CheckFolder(handle.Get(), i + 1 == parts.size(), made, why)) return code;
  }
  return kSuccess;
}

ErrorCode RenameNoReplace(const std::string& from, const std::string& to) {
  if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return kSuccess;
  const ErrorCode code = ::GetLastError();
  return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ? kFileExists : code;
}

ErrorCode RemoveSameFile(const std::string& path, const FileIdentity& identity) {
  Handle file(::CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Valid()) return ::GetLastError();
  FileIdentity now;
  // Asked of this handle; the file is deleted through it, so no other can take its place.
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(file.Get(), &information)) return ::GetLastError();
  now.index = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  if ((information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      now.index != identity.index) {
    return kFileNotFound;
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (!::SetFileInformationByHandle(file.Get(), FileDispositionInfo, &disposition, sizeof disposition)) {
    return ::GetLastError();
  }
  return kSuccess;
}

ErrorCode FolderOwnedByUser(const std::string& path, FolderIdentity& identity, bool& owned) {
  owned = false;
  const Handle folder(OpenFolder(path, READ_CONTROL | FILE_READ_ATTRIBUTES, true));
  if (!folder.Valid()) return ::GetLastError();
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(folder.Get(), &information)) return ::GetLastError();
  identity.volume = information.dwVolumeSerialNumber;
  identity.index = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  ObjectExposure exposure;
  if (const DWORD code = win32::Examine(folder.Get(), exposure); code != ERROR_SUCCESS) return code;
  owned = exposure.ownedByUser;
  return kSuccess;
}

ErrorCode FolderWithin(const std::string& folder, const std::string& root, bool& within) {
  within = false;
  const Handle inner(OpenFolder(folder, FILE_READ_ATTRIBUTES, true));
  if (!inner.Valid()) return ::GetLastError();
  const Handle outer(OpenFolder(root, FILE_READ_ATTRIBUTES, true));
  if (!outer.Valid()) return ::GetLastError();
  std::string innerPath, outerPath;
  if (!FinalPath(inner.Get(), innerPath) || !FinalPath(outer.Get(), outerPath)) return ::GetLastError();
  within = innerPath == outerPath ||
           (innerPath.rfind(outerPath, 0) == 0 &&
            (outerPath.back() == '\\' || (innerPath.size() > outerPath.size() && innerPath[outerPath.size()] == '\\')));
  return kSuccess;
}

}  // namespace kovrin::platform
