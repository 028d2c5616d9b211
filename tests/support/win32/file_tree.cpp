#include "support/file_tree.h"

#include <windows.h>

#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace kovrin::test {

namespace fs = std::filesystem;

namespace {

std::wstring LongPath(const fs::path& path) { return L"\\\\?\\" + fs::absolute(path).wstring(); }

bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Wine runs a Unix program started through CreateProcess; that is the only way a
// Windows program there makes a Unix symbolic link. Wine gives no handle to wait on,
// so the caller's test of the program's effect says when it is done.
bool RunUnix(const char* program, std::string commandLine, const std::function<bool()>& done) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(program, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return false;
  }
  if (process.hProcess != nullptr) {
    ::WaitForSingleObject(process.hProcess, 10000);
    ::CloseHandle(process.hProcess);
  }
  if (process.hThread != nullptr) ::CloseHandle(process.hThread);
  for (int waited = 0; waited < 10000; waited += 10) {
    if (done()) return true;
    ::Sleep(10);
  }
  return done();
}

bool IsLinkThere(const fs::path& link) {
  const DWORD attributes = ::GetFileAttributesW(link.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsGone(const fs::path& path) { return ::GetFileAttributesW(path.wstring().c_str()) == INVALID_FILE_ATTRIBUTES; }

std::string UnixPath(const fs::path& path) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  auto toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (toUnix == nullptr) return {};
  char* text = toUnix(fs::absolute(path).wstring().c_str());
  if (text == nullptr) return {};
  std::string result = text;
  ::HeapFree(::GetProcessHeap(), 0, text);
  return result;
}

}  // namespace

FolderLink::FolderLink(fs::path link, const fs::path& target) : link_(std::move(link)) {
  if (!UnderWine()) {
    why_ = "folder links are made through Wine's /bin/ln; Windows itself is not set up for that here";
    return;
  }
  // The link's own folder exists already; only its name is new.
  const std::string unixLink = UnixPath(link_.parent_path()) + "/" + link_.filename().string();
  const std::string unixTarget = UnixPath(target);
  made_ = !unixTarget.empty() && RunUnix("Z:\\bin\\ln", "ln -s \"" + unixTarget + "\" \"" + unixLink + "\"",
                                         [&] { return IsLinkThere(link_); });
  if (!made_) why_ = "cannot make a folder link with /bin/ln under Wine";
}

FolderLink::~FolderLink() {
  if (!made_) return;
  // Wine reports success for RemoveDirectory on a Unix link but leaves it in place.
  RunUnix("Z:\\bin\\rm", "rm -f \"" + UnixPath(link_.parent_path()) + "/" + link_.filename().string() + "\"",
          [&] { return IsGone(link_); });
}

DeepChain::DeepChain(fs::path root, std::string name, int levels, std::string fileName)
    : root_(std::move(root)), name_(std::move(name)), levels_(levels), fileName_(std::move(fileName)) {
  // The \\?\ form of the wide calls goes past MAX_PATH.
  std::wstring folder = LongPath(root_);
  const std::wstring wideName = fs::path(name_).wstring(), wideFile = fs::path(fileName_).wstring();
  for (int level = 0;; ++level) {
    HANDLE file = ::CreateFileW((folder + L"\\" + wideFile).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) break;
    ::CloseHandle(file);
    if (level == levels_) return;
    folder += L"\\" + wideName;
    if (!::CreateDirectoryW(folder.c_str(), nullptr)) break;
  }
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "cannot build a deep chain");
}

DeepChain::~DeepChain() {
  std::vector<std::wstring> folders{LongPath(root_)};
  const std::wstring wideName = fs::path(name_).wstring(), wideFile = fs::path(fileName_).wstring();
  for (int level = 0; level < levels_; ++level) folders.push_back(folders.back() + L"\\" + wideName);
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    ::DeleteFileW((*it + L"\\" + wideFile).c_str());
    if (it + 1 != folders.rend()) ::RemoveDirectoryW(it->c_str());
  }
}

bool MakeHiddenAndSystem(const fs::path& path) {
  const DWORD now = ::GetFileAttributesW(path.wstring().c_str());
  return now != INVALID_FILE_ATTRIBUTES &&
         ::SetFileAttributesW(path.wstring().c_str(), now | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
}

namespace {

struct Job {
  const std::function<void()>* work;
  std::exception_ptr error;
};

DWORD WINAPI RunJob(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    (*job->work)();
  } catch (...) {
    job->error = std::current_exception();
  }
  return 0;
}

}  // namespace

void RunOnSmallStack(std::size_t stackBytes, const std::function<void()>& work) {
  Job job{&work, nullptr};
  HANDLE thread = ::CreateThread(nullptr, stackBytes, RunJob, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "cannot start a thread");
  }
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace kovrin::test
