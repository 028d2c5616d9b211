#include "platform/folder.h"

#include <windows.h>
#include <winternl.h>

#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "platform/fault.h"
#include "platform/upper_case.h"
#include "platform/win32/file_handle.h"

// Below a held folder, every open is relative to the folder's handle (the NT open with
// a root directory, as Windows and Wine both take it), so that the folder reached is
// the one held whatever its name leads to now. The last name is opened as itself, not
// what a reparse point in its place leads to, and the result is checked: a regular file
// on disk, no reparse point, and found by the system where the path says, below the
// held folder's own final path, so that a junction or link on the way (which the
// relative open follows) is caught. The folder the user names is held without sharing
// deletion when pinned: it can be neither renamed nor removed during the run.

namespace kovrin::platform {

namespace {

using win32::Handle;

HANDLE H(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

using NtCreateFileCall = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*, LARGE_INTEGER*, ULONG,
                                      ULONG, ULONG, ULONG, void*, ULONG);
using StatusToErrorCall = ULONG(NTAPI*)(LONG);

struct Ntdll {
  NtCreateFileCall create = nullptr;
  StatusToErrorCall toError = nullptr;
};

const Ntdll& TheNtdll() {
  static const Ntdll ntdll = [] {
    Ntdll calls;
    const HMODULE module = ::GetModuleHandleA("ntdll.dll");
    calls.create =
        reinterpret_cast<NtCreateFileCall>(reinterpret_cast<void (*)()>(::GetProcAddress(module, "NtCreateFile")));
    calls.toError = reinterpret_cast<StatusToErrorCall>(
        reinterpret_cast<void (*)()>(::GetProcAddress(module, "RtlNtStatusToDosError")));
    return calls;
  }();
  return ntdll;
}

constexpr LONG kFileIsADirectory = static_cast<LONG>(0xC00000BA);  // STATUS_FILE_IS_A_DIRECTORY
constexpr LONG kNotADirectory = static_cast<LONG>(0xC0000103);     // STATUS_NOT_A_DIRECTORY

constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

bool Widen(std::string_view text, std::wstring& wide) {
  if (text.empty()) {
    wide.clear();
    return true;
  }
  const int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return false;
  wide.assign(static_cast<std::size_t>(length), L'\0');
  return ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length) == length;
}

// The 8-bit form of a name, as the 8-bit directory search delivers it.
void Narrow(const wchar_t* text, std::size_t length, std::string& narrow) {
  narrow.clear();
  if (length == 0) return;
  const int size = ::WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return;
  narrow.assign(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), narrow.data(), size, nullptr, nullptr);
}

// relative with "\" between its names, "." and empty names dropped; false when it
// could leave the folder (".." , a drive or a root).
bool Normalize(std::string_view relative, std::string& normal) {
  normal.clear();
  if (!relative.empty() && (relative.front() == '\\' || relative.front() == '/')) return false;
  if (relative.find(':') != std::string_view::npos) return false;
  while (!relative.empty()) {
    std::size_t end = 0;
    while (end < relative.size() && relative[end] != '\\' && relative[end] != '/') ++end;
    const std::string_view part = relative.substr(0, end);
    if (part == "..") return false;
    if (!part.empty() && part != ".") {
      if (!normal.empty()) normal += '\\';
      normal += part;
    }
    relative.remove_prefix(end < relative.size() ? end + 1 : end);
  }
  return true;
}

// The NT open of normal below folder, the last name not followed.
ErrorCode OpenRelative(HANDLE folder, const std::string& normal, ACCESS_MASK access, ULONG share, ULONG options,
                       Handle& out) {
  const Ntdll& ntdll = TheNtdll();
  if (ntdll.create == nullptr || ntdll.toError == nullptr) return ERROR_INVALID_FUNCTION;
  std::wstring wide;
  if (!Widen(normal, wide)) return ::GetLastError();
  UNICODE_STRING name{};
  name.Buffer = wide.data();
  name.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  name.MaximumLength = name.Length;
  if (wide.size() * sizeof(wchar_t) > 0xFFFE) return kFilenameTooLong;
  OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof attributes;
  attributes.RootDirectory = folder;
  attributes.ObjectName = &name;
  attributes.Attributes = OBJ_CASE_INSENSITIVE;
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  const LONG status = ntdll.create(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, share, FILE_OPEN,
                                   options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (status < 0) {
    if (status == kFileIsADirectory) return kDirectoryNotSupported;
    if (status == kNotADirectory) return kPathNotFound;
    return ntdll.toError(status);
  }
  out.Reset(handle);
  return kSuccess;
}

std::string Joined(const std::string& folder, const std::string& normal) {
  if (normal.empty()) return folder;
  std::string upper = normal;
  UpperCase(upper.data(), upper.size());
  return folder + (folder.ends_with('\\') ? "" : "\\") + upper;
}

std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
  return path;
}

}  // namespace

ErrorCode Folder::Open(const std::string& path, bool pin) {
  Close();
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (pin ? 0 : FILE_SHARE_DELETE);
  Handle folder(::CreateFileA(path.empty() ? "." : path.c_str(), kFolderAccess, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.Valid()) {
    const ErrorCode code = ::GetLastError();
    return code == ERROR_FILE_NOT_FOUND ? kPathNotFound : code;
  }
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(folder.Get(), FileBasicInfo, &basic, sizeof basic)) return ::GetLastError();
  if ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return kPathNotFound;
  std::string final;
  if (!win32::FinalPath(folder.Get(), final)) return ::GetLastError();
  try {
    finalPath_ = WithoutTrailingSeparators(std::move(final));
  } catch (const std::bad_alloc&) {
    return kNotEnoughMemory;
  }
  handle_ = reinterpret_cast<std::intptr_t>(folder.Release());
  return kSuccess;
}

void Folder::Close() {
  if (IsOpen()) ::CloseHandle(H(std::exchange(handle_, kInvalid)));
}

namespace {

// Where the open handle must be found if no link or junction was on the way: below the
// held folder, by the names of the path. A folder renamed above the held one moves the
// held one's final path too; it is asked again before a difference counts.
ErrorCode CheckFinalPath(HANDLE held, const std::string& heldFinal, HANDLE opened, const std::string& normal,
                         std::string* final = nullptr) {
  std::string found;
  if (!win32::FinalPath(opened, found)) return ::GetLastError();
  if (found == Joined(heldFinal, normal)) {
    if (final != nullptr) *final = std::move(found);
    return kSuccess;
  }
  std::string heldNow;
  if (win32::FinalPath(held, heldNow) && found == Joined(WithoutTrailingSeparators(heldNow), normal)) {
    if (final != nullptr) *final = std::move(found);
    return kSuccess;
  }
  // Which name led elsewhere: the last one itself (a link that the system followed all
  // the same, as Wine follows the links of its host), or a folder on the way.
  const std::size_t cut = normal.rfind('\\');
  if (cut == std::string::npos) return kReparsePointEncountered;
  const std::string parent = normal.substr(0, cut);
  Handle folder;
  if (OpenRelative(held, parent, kFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   FILE_DIRECTORY_FILE, folder) == kSuccess &&
      win32::FinalPath(folder.Get(), found) && found == Joined(heldFinal, parent)) {
    return kReparsePointEncountered;
  }
  return kStoppedOnSymlink;
}

}  // namespace

ErrorCode Folder::OpenFolder(const std::string& relative, Folder& folder) const {
  folder.Close();
  if (!IsOpen()) return kInvalidParameter;
  try {
    std::string normal;
    if (!Normalize(relative, normal)) return kBadPathname;
    Handle opened;
    if (ErrorCode code =
            OpenRelative(H(handle_), normal, kFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         FILE_DIRECTORY_FILE, opened)) {
      return code == ERROR_FILE_NOT_FOUND ? kPathNotFound : code;
    }
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(opened.Get(), FileBasicInfo, &basic, sizeof basic)) return ::GetLastError();
    if (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return kReparsePointEncountered;
    std::string final;
    if (ErrorCode code = CheckFinalPath(H(handle_), finalPath_, opened.Get(), normal, &final)) return code;
    folder.finalPath_ = WithoutTrailingSeparators(std::move(final));
    folder.handle_ = reinterpret_cast<std::intptr_t>(opened.Release());
    return kSuccess;
  } catch (const std::bad_alloc&) {
    return kNotEnoughMemory;
  }
}

namespace {

// Opens the regular file at relative below the held folder with access and share.
ErrorCode OpenFileBelow(HANDLE held, const std::string& heldFinal, const std::string& relative, bool write,
                        Handle& opened, FileIdentity& identity, DWORD& attributes) {
  std::string normal;
  if (!Normalize(relative, normal) || normal.empty()) return kBadPathname;
  const ACCESS_MASK access = write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  const ULONG share = write ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (ErrorCode code = OpenRelative(held, normal, access, share, FILE_NON_DIRECTORY_FILE, opened)) return code;
  // Only a file on disk: nothing is read from anything else.
  if (::GetFileType(opened.Get()) != FILE_TYPE_DISK) return kCantAccessFile;
  if (ErrorCode code = win32::QueryIdentity(opened.Get(), identity, attributes)) return code;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return kReparsePointEncountered;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return kDirectoryNotSupported;
  // Windows refuses write access to a read-only file, but Wine running as root does not.
  if (write && (attributes & FILE_ATTRIBUTE_READONLY)) return kAccessDenied;
  return CheckFinalPath(held, heldFinal, opened.Get(), normal);
}

}  // namespace

ErrorCode Folder::OpenFile(const std::string& relative, bool write, File& file) const {
  file.Close();
  if (!IsOpen() || relative.empty()) return kInvalidParameter;
  if (ErrorCode code = fault::Injected(write ? Op::OpenReadWrite : Op::OpenRead)) return code;
  try {
    Handle opened;
    FileIdentity identity;
    DWORD attributes = 0;
    if (ErrorCode code = OpenFileBelow(H(handle_), finalPath_, relative, write, opened, identity, attributes)) {
      return code;
    }
    Give(file, reinterpret_cast<std::intptr_t>(opened.Release()), identity,
         (attributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0);
    return kSuccess;
  } catch (const std::bad_alloc&) {
    return kNotEnoughMemory;
  }
}

ErrorCode Folder::OpenRead(const std::string& relative, File& file) const { return OpenFile(relative, false, file); }

ErrorCode Folder::OpenReadWrite(const std::string& relative, File& file) const {
  return OpenFile(relative, true, file);
}

ErrorCode Folder::OpenLinked(const std::string& relative, LinkTrust trust, Folder& folder) const {
  folder.Close();
  if (!IsOpen() || relative.empty()) return kInvalidParameter;
  // Anyone who may write a folder may make a junction in it, and who made one is not
  // told: a run that writes follows none.
  if (trust != LinkTrust::Any) return kUntrustedMountPoint;
  try {
    std::string normal;
    if (!Normalize(relative, normal)) return kBadPathname;
    // The folder holding the link is reached without links, as OpenFolder reaches it.
    const std::size_t cut = normal.rfind('\\');
    Folder parent;
    if (cut != std::string::npos) {
      if (const ErrorCode code = OpenFolder(normal.substr(0, cut), parent); code != kSuccess) return code;
    }
    const std::string& at = cut != std::string::npos ? parent.finalPath_ : finalPath_;
    return folder.Open(at + (at.ends_with('\\') ? "" : "\\") + normal.substr(cut == std::string::npos ? 0 : cut + 1));
  } catch (const std::bad_alloc&) {
    return kNotEnoughMemory;
  }
}

ErrorCode Folder::LinkTarget(const std::string& /*relative*/, std::string& /*target*/) const {
  return kInvalidParameter;
}

ErrorCode Folder::Identity(FolderIdentity& identity) const {
  if (!IsOpen()) return kInvalidParameter;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(H(handle_), &information)) return ::GetLastError();
  identity.volume = information.dwVolumeSerialNumber;
  identity.index = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  return kSuccess;
}

namespace {

struct Listing {
  Handle folder;
  std::unique_ptr<unsigned char[]> buffer;
  std::size_t at = 0;   // the next entry in the buffer
  bool filled = false;  // the buffer holds entries not all delivered
  bool restart = true;  // the next fill starts the listing
};

constexpr DWORD kBufferSize = 64 * 1024;

Listing* L(void* state) { return static_cast<Listing*>(state); }

ErrorCode NextOf(Listing& listing, FolderEntry& entry) {
  for (;;) {
    if (!listing.filled) {
      const FILE_INFO_BY_HANDLE_CLASS what = listing.restart ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo;
      listing.restart = false;
      if (!::GetFileInformationByHandleEx(listing.folder.Get(), what, listing.buffer.get(), kBufferSize)) {
        const ErrorCode code = ::GetLastError();
        return code == ERROR_NO_MORE_FILES || code == ERROR_FILE_NOT_FOUND ? kNoMoreFiles : code;
      }
      listing.at = 0;
      listing.filled = true;
    }
    const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(listing.buffer.get() + listing.at);
    if (info->NextEntryOffset == 0) {
      listing.filled = false;
    } else {
      listing.at += info->NextEntryOffset;
    }
    const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
    if (name == L"." || name == L"..") continue;
    Narrow(name.data(), name.size(), entry.name);
    Narrow(info->ShortName, static_cast<std::size_t>(info->ShortNameLength) / sizeof(wchar_t), entry.shortName);
    entry.kind =
        (info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FolderEntry::Kind::Folder : FolderEntry::Kind::File;
    // For a reparse point the listing gives its tag where it gives the size of the
    // extended attributes otherwise.
    entry.isLink = win32::IsLinkReparse(info->FileAttributes, info->EaSize);
    return kSuccess;
  }
}

}  // namespace

ErrorCode FolderListing::First(const Folder& folder, FolderEntry& entry) {
  Close();
  if (!folder.IsOpen()) return kInvalidParameter;
  if (ErrorCode code = fault::Injected(Op::FindFirst)) return code;
  try {
    auto listing = std::make_unique<Listing>();
    listing->buffer.reset(new unsigned char[kBufferSize]);
    // A handle of its own: a listing's place is kept with the handle.
    if (ErrorCode code =
            OpenRelative(H(folder.handle_), "", kFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         FILE_DIRECTORY_FILE, listing->folder)) {
      return code;
    }
    state_ = listing.release();
    const ErrorCode code = NextOf(*L(state_), entry);
    if (code != kSuccess) Close();
    return code;
  } catch (const std::bad_alloc&) {
    Close();
    return kNotEnoughMemory;
  }
}

ErrorCode FolderListing::Next(FolderEntry& entry) {
  if (state_ == nullptr) return kInvalidParameter;
  if (ErrorCode code = fault::Injected(Op::FindNext)) return code;
  try {
    return NextOf(*L(state_), entry);
  } catch (const std::bad_alloc&) {
    return kNotEnoughMemory;
  }
}

void FolderListing::Close() { delete L(std::exchange(state_, nullptr)); }

}  // namespace kovrin::platform
