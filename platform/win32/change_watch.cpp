#include "platform/change_watch.h"

#include <windows.h>

#include <chrono>
#include <new>
#include <string>
#include <utility>

#include "platform/change_list.h"
#include "platform/directory_search.h"
#include "platform/fault.h"
#include "platform/win32/file_handle.h"

// One ReadDirectoryChangesW on the root with the subtree flag, overlapped, kept pending
// between waits so that the system gathers changes meanwhile. Windows tells no close:
// a file created or written is told as written, and the caller opens it without sharing
// (RetryWhileShared), which fails while its writer still holds it. The root's own
// deletion or rename shows in its parent, watched for folder names.
//
// Wine (8) builds the subtree on inotify and watches a folder below the root only once
// it saw the folder created, or a handle to it opened: under Wine the folders already
// there, and those moved in, are each opened once (by a directory search) before
// anything is told of them.

namespace kovrin::platform {

namespace {

constexpr DWORD kRootFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                              FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;
// 64 KiB: the most a request may ask for over the network.
constexpr DWORD kRootBuffer = 64 * 1024;
constexpr DWORD kParentBuffer = 4 * 1024;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE Get() const { return handle_; }
  void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (Valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A folder opened for change notification: every kind of sharing, so that nobody is
// kept from renaming or deleting anything because it is watched.
HANDLE OpenFolder(const std::string& path) {
  return ::CreateFileA(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
}

// path and name with one separator between them, also after a drive's root ("C:\\").
std::string Below(const std::string& path, const std::string& name) {
  return path + (path.ends_with('\\') ? "" : "\\") + name;
}

// Opens every folder below folder (a full path) that the caller enters, parents
// first, never through a link.
void OpenEachFolder(const std::string& root, const RelativePath& top, const FolderFilter& enter) {
  std::vector<RelativePath> left{top};
  while (!left.empty()) {
    const RelativePath folder = std::move(left.back());
    left.pop_back();
    std::string path = root;
    for (const std::string& name : folder) path = Below(path, name);
    DirectorySearch search;
    FoundEntry entry;
    for (ErrorCode code = search.First(Below(path, "*.*"), kAttrExcluding, entry); code == kSuccess;
         code = search.Next(entry)) {
      if (!entry.IsDirectory() || entry.isLink || entry.name == "." || entry.name == "..") continue;
      RelativePath below = folder;
      below.push_back(entry.name);
      if (enter ? enter(below) : OutsidePeriodFolders(below)) left.push_back(std::move(below));
    }
  }
}

// One pending request on a folder.
struct Request {
  Handle folder;
  Handle done{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED overlapped{};
  std::vector<DWORD> buffer;  // DWORD-aligned, as the call wants it
  BOOL subtree = FALSE;
  DWORD filter = 0;

  ErrorCode Issue() {
    ::ResetEvent(done.Get());
    overlapped = OVERLAPPED{};
    overlapped.hEvent = done.Get();
    if (!::ReadDirectoryChangesW(folder.Get(), buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(DWORD)),
                                 subtree, filter, nullptr, &overlapped, nullptr)) {
      return ::GetLastError();
    }
    return kSuccess;
  }
};

std::string Narrow(const wchar_t* text, int length) {
  const int size = ::WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) ::WideCharToMultiByte(CP_ACP, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& text) {
  const int size = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

RelativePath Components(const std::string& path) {
  RelativePath parts;
  std::size_t from = 0;
  while (from <= path.size()) {
    const std::size_t to = path.find_first_of("\\/", from);
    const std::string part = path.substr(from, to == std::string::npos ? std::string::npos : to - from);
    if (!part.empty()) parts.push_back(part);
    if (to == std::string::npos) break;
    from = to + 1;
  }
  return parts;
}

// Calls fn for each record of a completed request.
template <typename Fn>
void ForEachRecord(const std::vector<DWORD>& buffer, DWORD bytes, Fn fn) {
  const char* at = reinterpret_cast<const char*>(buffer.data());
  const char* end = at + bytes;
  while (at + sizeof(FILE_NOTIFY_INFORMATION) <= end) {
    const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(at);
    const int length = static_cast<int>(record->FileNameLength / sizeof(wchar_t));
    if (reinterpret_cast<const char*>(record->FileName) + record->FileNameLength > end) return;
    fn(record->Action, record->FileName, length);
    if (record->NextEntryOffset == 0) return;
    at += record->NextEntryOffset;
  }
}

}  // namespace

class ChangeWatch::Impl {
 public:
  Handle stop{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  Request root;
  Request parent;
  std::string rootPath;  // full, without a separator at its end
  std::wstring rootName;
  FolderFilter enter;
  bool started = false;
  bool ended = false;
  FolderIdentity identity;
  ErrorCode failed = kSuccess;

  bool Enters(const RelativePath& folder) const { return enter ? enter(folder) : OutsidePeriodFolders(folder); }

  void TakeRoot(DWORD bytes, std::vector<Change>& changes) {
    if (bytes == 0) {  // more than the buffer held: the system gave up the list
      AddChange(changes, ChangeKind::Overflow, {});
      return;
    }
    ForEachRecord(root.buffer, bytes, [&](DWORD action, const wchar_t* name, int length) {
      if (action == FILE_ACTION_REMOVED || action == FILE_ACTION_RENAMED_OLD_NAME) return;
      RelativePath path = Components(Narrow(name, length));
      if (path.empty()) return;
      RelativePath folder(path.begin(), path.end() - 1);
      if (!EntersEvery(enter, folder)) return;
      // The kind is not in the record: asked now, for a name that may be gone already.
      const DWORD attributes = ::GetFileAttributesW(Wide(Below(rootPath, Narrow(name, length))).c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) return;
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        // A folder link or junction stands for another place: never followed.
        if (action == FILE_ACTION_MODIFIED || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return;
        if (!Enters(path)) return;
        if (win32::UnderWine()) OpenEachFolder(rootPath, path, enter);
        AddChange(changes, ChangeKind::FolderAdded, std::move(path));
        return;
      }
      AddChange(changes, action == FILE_ACTION_RENAMED_NEW_NAME ? ChangeKind::FileMovedIn : ChangeKind::FileWritten,
                std::move(path));
    });
  }

  void TakeParent(DWORD bytes, std::vector<Change>& changes) {
    bool gone = bytes == 0 && ::GetFileAttributesA(rootPath.c_str()) == INVALID_FILE_ATTRIBUTES;
    ForEachRecord(parent.buffer, bytes, [&](DWORD action, const wchar_t* name, int length) {
      if (action != FILE_ACTION_REMOVED && action != FILE_ACTION_RENAMED_OLD_NAME) return;
      gone |=
          ::CompareStringOrdinal(name, length, rootName.c_str(), static_cast<int>(rootName.size()), TRUE) == CSTR_EQUAL;
    });
    if (gone) RootGone(changes);
  }

  void RootGone(std::vector<Change>& changes) {
    if (ended) return;
    ended = true;
    AddChange(changes, ChangeKind::RootGone, {});
    ::CancelIo(root.folder.Get());
    if (parent.folder.Valid()) ::CancelIo(parent.folder.Get());
  }

  // The root's request done: its news taken and the request issued again. A root that
  // cannot be asked any more is gone, or the watch failed.
  void Completed(Request& request, bool isRoot, std::vector<Change>& changes) {
    DWORD bytes = 0;
    ErrorCode code = kSuccess;
    if (!::GetOverlappedResult(request.folder.Get(), &request.overlapped, &bytes, FALSE)) code = ::GetLastError();
    if (code == ERROR_NOTIFY_ENUM_DIR) {
      code = kSuccess;
      bytes = 0;
    }
    if (code == kSuccess) {
      if (isRoot) {
        TakeRoot(bytes, changes);
      } else {
        TakeParent(bytes, changes);
      }
      if (ended) return;
      code = request.Issue();
    }
    if (code == kSuccess) return;
    if (!isRoot) {
      request.folder.Reset();  // the root's own name is no longer watched; the rest goes on
      return;
    }
    if (::GetFileAttributesA(rootPath.c_str()) == INVALID_FILE_ATTRIBUTES || code == ERROR_ACCESS_DENIED ||
        code == ERROR_DELETE_PENDING) {
      RootGone(changes);
    } else {
      failed = code;
    }
  }
};

ChangeWatch::ChangeWatch() : impl_(new (std::nothrow) Impl) {}

ChangeWatch::~ChangeWatch() {
  if (!impl_) return;
  // The system writes into the buffers until a request is cancelled and done.
  for (Request* request : {&impl_->root, &impl_->parent}) {
    if (!request->folder.Valid()) continue;
    ::CancelIo(request->folder.Get());
    DWORD bytes = 0;
    ::GetOverlappedResult(request->folder.Get(), &request->overlapped, &bytes, TRUE);
  }
}

ErrorCode ChangeWatch::Start(const std::string& root, const WatchOptions& options) {
  if (!impl_ || !impl_->stop.Valid() || !impl_->root.done.Valid() || !impl_->parent.done.Valid()) {
    return kNotEnoughMemory;
  }
  Impl& watch = *impl_;
  if (watch.started) return kInvalidParameter;
  if (ErrorCode code = fault::Injected(Op::WatchStart)) return code;
  try {
    char full[MAX_PATH * 4];
    const DWORD length = ::GetFullPathNameA(root.c_str(), sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full) return length == 0 ? ErrorCode(::GetLastError()) : kFilenameTooLong;
    watch.rootPath.assign(full, length);
    while (watch.rootPath.size() > 3 && (watch.rootPath.back() == '\\' || watch.rootPath.back() == '/')) {
      watch.rootPath.pop_back();
    }
    const DWORD attributes = ::GetFileAttributesA(watch.rootPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return kPathNotFound;
    watch.root.folder.Reset(OpenFolder(watch.rootPath));
    if (!watch.root.folder.Valid()) {
      const ErrorCode code = ::GetLastError();
      return code == ERROR_FILE_NOT_FOUND ? kPathNotFound : code;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(watch.root.folder.Get(), &information)) {
      const ErrorCode code = ::GetLastError();
      watch.root.folder.Reset();
      return code;
    }
    watch.identity.volume = information.dwVolumeSerialNumber;
    watch.identity.index = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    watch.root.buffer.assign(kRootBuffer / sizeof(DWORD), 0);
    watch.root.subtree = TRUE;
    watch.root.filter = kRootFilter;
    if (ErrorCode code = watch.root.Issue()) {
      watch.root.folder.Reset();
      return code;
    }
    // The parent, for the root's own name; a drive's root has none.
    const std::size_t separator = watch.rootPath.find_last_of("\\/");
    if (separator != std::string::npos && separator + 1 < watch.rootPath.size() && watch.rootPath.size() > 3) {
      std::string parent = watch.rootPath.substr(0, separator);
      if (parent.size() == 2 && parent[1] == ':') parent += '\\';
      watch.rootName = Wide(watch.rootPath.substr(separator + 1));
      watch.parent.folder.Reset(OpenFolder(parent));
      watch.parent.buffer.assign(kParentBuffer / sizeof(DWORD), 0);
      watch.parent.filter = FILE_NOTIFY_CHANGE_DIR_NAME;
      if (watch.parent.folder.Valid() && watch.parent.Issue() != kSuccess) watch.parent.folder.Reset();
    }
    watch.enter = options.enter;
    if (win32::UnderWine()) OpenEachFolder(watch.rootPath, {}, watch.enter);
    watch.started = true;
    return kSuccess;
  } catch (const std::bad_alloc&) {
    return kNotEnoughMemory;
  }
}

ErrorCode ChangeWatch::Wait(std::vector<Change>& changes, std::int32_t timeoutMs) {
  if (!impl_ || !impl_->started) return kInvalidParameter;
  Impl& watch = *impl_;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  try {
    for (;;) {
      if (::WaitForSingleObject(watch.stop.Get(), 0) == WAIT_OBJECT_0) return kOperationAborted;
      if (watch.failed) return watch.failed;
      if (watch.ended) return kPathNotFound;
      DWORD wait = INFINITE;
      if (timeoutMs >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        wait = left > 0 ? static_cast<DWORD>(left) : 0;
      }
      HANDLE handles[3] = {watch.stop.Get(), watch.root.done.Get(), watch.parent.done.Get()};
      const DWORD count = watch.parent.folder.Valid() ? 3 : 2;
      const DWORD ready = ::WaitForMultipleObjects(count, handles, FALSE, wait);
      if (ready == WAIT_TIMEOUT) return kSuccess;
      if (ready == WAIT_OBJECT_0) return kOperationAborted;
      if (ready == WAIT_FAILED) return ::GetLastError();
      const std::size_t before = changes.size();
      if (ready == WAIT_OBJECT_0 + 1) {
        watch.Completed(watch.root, true, changes);
      } else {
        watch.Completed(watch.parent, false, changes);
      }
      if (watch.failed) return watch.failed;
      if (changes.size() > before) return kSuccess;
    }
  } catch (const std::bad_alloc&) {
    return kNotEnoughMemory;
  }
}

void ChangeWatch::Stop() noexcept {
  if (impl_ && impl_->stop.Valid()) ::SetEvent(impl_->stop.Get());
}

ErrorCode ChangeWatch::Identity(FolderIdentity& identity) const {
  if (!impl_ || !impl_->started) return kInvalidParameter;
  identity = impl_->identity;
  return kSuccess;
}

WatchBackend ChangeWatch::Backend() const {
  return impl_ && impl_->started ? WatchBackend::ReadDirectoryChanges : WatchBackend::None;
}

std::size_t ChangeWatch::Watches() const {
  if (!impl_ || !impl_->started) return 0;
  return 1 + (impl_->parent.folder.Valid() ? 1 : 0);
}

}  // namespace kovrin::platform
