#include "platform/folder.h"

#include <windows.h>
#include <winternl.h>

#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "platform/fault.h"
#include "platform/win32/file_handle.h"

// Below a held folder, every open is the NT open relative to the folder's handle, so
// that the folder reached is the one held whatever its name leads to now, and the last
// name is opened as itself, never what a link or junction in its place leads to. Where
// the system can (OBJ_DONT_REPARSE, Windows 10 and later), the open itself also refuses a
// link or junction on the way, and a page costs the open and one query of its kind and
// identity before it is read: nothing but the files of the held folder's own file
// system can be reached so, no pipe and no device. Where it cannot (older systems, and
// Wine, which takes the flag and follows the links of its host all the same), the
// handle is also asked for its device's kind and for the name the system found it by,
// which must be the held folder's name and the path: a link on the way shows there.
// No open waits for another program: one whose opportunistic lock must first be
// broken is refused as held by that program (kSharingViolation), and the break goes
// on meanwhile. The folder the user names is held without sharing deletion when
// pinned: it can be neither renamed nor removed during the run.

namespace kovrin::platform {

namespace {

using win32::Handle;

HANDLE H(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

using NtCreateFileCall = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*, LARGE_INTEGER*, ULONG,
                                      ULONG, ULONG, ULONG, void*, ULONG);
using NtQueryObjectCall = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
using StatusToErrorCall = ULONG(NTAPI*)(LONG);

struct Ntdll {
  NtCreateFileCall create = nullptr;
  NtQueryObjectCall queryObject = nullptr;
  StatusToErrorCall toError = nullptr;
};

const Ntdll& TheNtdll() {
  static const Ntdll ntdll = [] {
    Ntdll calls;
    const HMODULE module = ::GetModuleHandleA("ntdll.dll");
    const auto find = [module](const char* name) {
      return reinterpret_cast<void (*)()>(::GetProcAddress(module, name));
    };
    calls.create = reinterpret_cast<NtCreateFileCall>(find("NtCreateFile"));
    calls.queryObject = reinterpret_cast<NtQueryObjectCall>(find("NtQueryObject"));
    calls.toError = reinterpret_cast<StatusToErrorCall>(find("RtlNtStatusToDosError"));
    return calls;
  }();
  return ntdll;
}

constexpr LONG kFileIsADirectory = static_cast<LONG>(0xC00000BA);    // STATUS_FILE_IS_A_DIRECTORY
constexpr LONG kNotADirectory = static_cast<LONG>(0xC0000103);       // STATUS_NOT_A_DIRECTORY
constexpr LONG kReparseOnTheWay = static_cast<LONG>(0xC000050B);     // STATUS_REPARSE_POINT_ENCOUNTERED
constexpr LONG kOplockBreakInProgress = 0x00000108;                  // STATUS_OPLOCK_BREAK_IN_PROGRESS
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);  // STATUS_INFO_LENGTH_MISMATCH
constexpr LONG kBufferOverflow = static_cast<LONG>(0x80000005);      // STATUS_BUFFER_OVERFLOW
constexpr ULONG kDontReparse = 0x00001000;                           // OBJ_DONT_REPARSE
constexpr int kObjectNameInformation = 1;

constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What a page held by a program whose lock on it is being broken is refused with.
constexpr ErrorCode kHeldUnderLock(kSharingViolation, 0, "held by another program (an opportunistic lock on it)");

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

// One NT open of name below folder, as OpenRelative describes it; the raw status.
LONG CreateBelow(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG options,
                 ULONG objectFlags, HANDLE& handle) {
  UNICODE_STRING text{};
  text.Buffer = const_cast<wchar_t*>(name.data());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof attributes;
  attributes.RootDirectory = folder;
  attributes.ObjectName = &text;
  attributes.Attributes = OBJ_CASE_INSENSITIVE | objectFlags;
  IO_STATUS_BLOCK io{};
  handle = nullptr;
  return TheNtdll().create(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, share, FILE_OPEN,
                           options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT | FILE_COMPLETE_IF_OPLOCKED,
                           nullptr, 0);
}

// Whether the NT open refuses every link and junction on the way by itself. Asked once,
// of the first folder held: Wine takes the flag and ignores it; a system older than the
// flag refuses it (STATUS_INVALID_PARAMETER), and whatever else fails the try leaves
// the names checked.
bool OpenRefusesLinks(HANDLE folder) {
  static const bool refuses = [folder] {
    if (win32::UnderWine() || TheNtdll().create == nullptr) return false;
    HANDLE again = nullptr;
    const LONG status = CreateBelow(folder, L"", kFolderAccess, kShareAll, FILE_DIRECTORY_FILE, kDontReparse, again);
    if (status < 0) return false;
    ::CloseHandle(again);
    return true;
  }();
  return refuses;
}

// The NT open of normal below folder: the last name not followed, no link on the way
// where the system can refuse it (OpenRefusesLinks), and no wait for an opportunistic
// lock. A page whose lock is being broken (refuseBreaking) is refused as held; a
// folder is taken, since nothing is read from it that its holder could still change.
ErrorCode OpenRelative(HANDLE folder, const std::string& normal, ACCESS_MASK access, ULONG share, ULONG options,
                       bool refuseBreaking, Handle& out) {
  const Ntdll& ntdll = TheNtdll();
  if (ntdll.create == nullptr || ntdll.toError == nullptr) return ERROR_INVALID_FUNCTION;
  std::wstring wide;
  if (!Widen(normal, wide)) return ::GetLastError();
  if (wide.size() * sizeof(wchar_t) > 0xFFFE) return kFilenameTooLong;
  HANDLE handle = nullptr;
  const LONG status =
      CreateBelow(folder, wide, access, share, options, OpenRefusesLinks(folder) ? kDontReparse : 0, handle);
  if (status < 0) {
    if (status == kFileIsADirectory) return kDirectoryNotSupported;
    if (status == kNotADirectory) return kPathNotFound;
    // The last name is opened as itself: what the open met was a folder on the way.
    if (status == kReparseOnTheWay) return kStoppedOnSymlink;
    return ntdll.toError(status);
  }
  out.Reset(handle);
  if (status == kOplockBreakInProgress && refuseBreaking) {
    out.Reset();
    return kHeldUnderLock;
  }
  return kSuccess;
}

// The name the system gives the open handle: the volume (its device, or under Wine its
// drive), then the path on it.
ErrorCode SystemName(HANDLE handle, std::wstring& name) {
  const Ntdll& ntdll = TheNtdll();
  if (ntdll.queryObject == nullptr || ntdll.toError == nullptr) return ERROR_INVALID_FUNCTION;
  std::vector<unsigned char> buffer(2048);
  for (;;) {
    ULONG needed = 0;
    const LONG status =
        ntdll.queryObject(handle, kObjectNameInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == kInfoLengthMismatch || status == kBufferOverflow) {
      if (buffer.size() >= 0x20000) return kFilenameTooLong;  // longer than any name can be
      buffer.resize(needed > buffer.size() ? needed : buffer.size() * 2);
      continue;
    }
    if (status < 0) return ntdll.toError(status);
    const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
    name.assign(text->Buffer, text->Length / sizeof(wchar_t));
    while (name.size() > 1 && name.back() == L'\\') name.pop_back();
    return kSuccess;
  }
}

// The path the 8-bit calls open the folder by ("\\?\C:\..."), with no separator at its end.
ErrorCode DosPath(HANDLE folder, std::string& path) {
  std::string buffer(MAX_PATH, '\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleA(folder, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return ::GetLastError();
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(length + 1);
  }
  while (buffer.size() > 1 && buffer.back() == '\\') buffer.pop_back();
  path = std::move(buffer);
  return kSuccess;
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Whether found names normal below the folder named folderName.
bool NamedBelow(std::wstring_view found, std::wstring_view folderName, const std::wstring& normal) {
  if (normal.empty()) return SameName(found, folderName);
  return found.size() == folderName.size() + 1 + normal.size() && found[folderName.size()] == L'\\' &&
         SameName(found.substr(0, folderName.size()), folderName) &&
         SameName(found.substr(folderName.size() + 1), normal);
}

// Where the open handle must be found if no link or junction was on the way: below the
// held folder, by the names of the path. A folder renamed above the held one renames
// the held one too; it is asked again before a difference counts.
ErrorCode CheckName(HANDLE held, const std::wstring& heldName, HANDLE opened, const std::string& normal,
                    std::wstring* name = nullptr) {
  std::wstring found, wideNormal;
  if (ErrorCode code = SystemName(opened, found)) return code;
  if (!Widen(normal, wideNormal)) return ::GetLastError();
  std::wstring heldNow;
  if (NamedBelow(found, heldName, wideNormal) ||
      (SystemName(held, heldNow) == kSuccess && NamedBelow(found, heldNow, wideNormal))) {
    if (name != nullptr) *name = std::move(found);
    return kSuccess;
  }
  // Which name led elsewhere: the last one itself (a link that the system followed all
  // the same, as Wine follows the links of its host), or a folder on the way.
  const std::size_t cut = normal.rfind('\\');
  if (cut == std::string::npos) return kReparsePointEncountered;
  const std::string parent = normal.substr(0, cut);
  std::wstring wideParent;
  Handle folder;
  if (OpenRelative(held, parent, kFolderAccess, kShareAll, FILE_DIRECTORY_FILE, false, folder) == kSuccess &&
      SystemName(folder.Get(), found) == kSuccess && Widen(parent, wideParent) &&
      NamedBelow(found, heldName, wideParent)) {
    return kReparsePointEncountered;
  }
  return kStoppedOnSymlink;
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
  try {
    systemName_.clear();
    if (!OpenRefusesLinks(folder.Get())) {
      if (ErrorCode code = SystemName(folder.Get(), systemName_)) return code;
    }
  } catch (const std::bad_alloc&) {
    return kNotEnoughMemory;
  }
  handle_ = reinterpret_cast<std::intptr_t>(folder.Release());
  return kSuccess;
}

void Folder::Close() {
  if (IsOpen()) ::CloseHandle(H(std::exchange(handle_, kInvalid)));
}

ErrorCode Folder::OpenFolder(const std::string& relative, Folder& folder) const {
  folder.Close();
  if (!IsOpen()) return kInvalidParameter;
  try {
    std::string normal;
    if (!Normalize(relative, normal)) return kBadPathname;
    Handle opened;
    if (ErrorCode code =
            OpenRelative(H(handle_), normal, kFolderAccess, kShareAll, FILE_DIRECTORY_FILE, false, opened)) {
      return code == ERROR_FILE_NOT_FOUND ? kPathNotFound : code;
    }
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(opened.Get(), FileBasicInfo, &basic, sizeof basic)) return ::GetLastError();
    if (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return kReparsePointEncountered;
    folder.systemName_.clear();
    if (!OpenRefusesLinks(H(handle_))) {
      if (ErrorCode code = CheckName(H(handle_), systemName_, opened.Get(), normal, &folder.systemName_)) return code;
    }
    folder.handle_ = reinterpret_cast<std::intptr_t>(opened.Release());
    return kSuccess;
  } catch (const std::bad_alloc&) {
    return kNotEnoughMemory;
  }
}

namespace {

// Opens the regular file at relative below the held folder with access and share.
ErrorCode OpenFileBelow(HANDLE held, const std::wstring& heldName, const std::string& relative, bool write,
                        Handle& opened, FileIdentity& identity, DWORD& attributes) {
  std::string normal;
  if (!Normalize(relative, normal) || normal.empty()) return kBadPathname;
  const ACCESS_MASK access = write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  const ULONG share = write ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (ErrorCode code = OpenRelative(held, normal, access, share, FILE_NON_DIRECTORY_FILE, true, opened)) return code;
  const bool checkName = !OpenRefusesLinks(held);
  // Where a link can lead the open elsewhere, so can a name that is no file on disk
  // (under Wine, a pipe or a device of its host): nothing is read from anything else.
  if (checkName && ::GetFileType(opened.Get()) != FILE_TYPE_DISK) return kCantAccessFile;
  if (ErrorCode code = win32::QueryIdentity(opened.Get(), identity, attributes)) return code;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return kReparsePointEncountered;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return kDirectoryNotSupported;
  // Windows refuses write access to a read-only file, but Wine running as root does not.
  if (write && (attributes & FILE_ATTRIBUTE_READONLY)) return kAccessDenied;
  return checkName ? CheckName(held, heldName, opened.Get(), normal) : kSuccess;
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
    if (ErrorCode code = OpenFileBelow(H(handle_), systemName_, relative, write, opened, identity, attributes)) {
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
    // Then the link is opened by its path from there, which follows it.
    std::string at;
    if (const ErrorCode code = DosPath(H(cut != std::string::npos ? parent.handle_ : handle_), at); code != kSuccess) {
      return code;
    }
    return folder.Open(at + "\\" + normal.substr(cut == std::string::npos ? 0 : cut + 1));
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
    if (ErrorCode code = OpenRelative(H(folder.handle_), "", kFolderAccess, kShareAll, FILE_DIRECTORY_FILE, false,
                                      listing->folder)) {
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
