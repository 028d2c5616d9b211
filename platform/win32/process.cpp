#include "platform/process.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cstring>
#include <memory>
#include <new>

#include "platform/fault.h"

namespace kovrin::platform {

namespace {

// The 8-bit record: 296 bytes in a 32-bit program, 304 in a 64-bit one, where the
// system refuses a smaller dwSize.
static_assert(sizeof(void*) != 4 || sizeof(PROCESSENTRY32) == 296);

// Toolhelp is looked up by name, so that a system without it still runs the program
// (and lists no process) instead of refusing to load it.
struct Toolhelp {
  using CreateSnapshot = HANDLE(WINAPI*)(DWORD flags, DWORD processId);
  using Walk = BOOL(WINAPI*)(HANDLE snapshot, PROCESSENTRY32* entry);
  CreateSnapshot createSnapshot = nullptr;
  Walk first = nullptr;
  Walk next = nullptr;
};

template <typename Function>
Function LookUp(HMODULE module, const char* name) {
  // Through a generic function pointer: a direct cast from FARPROC draws a warning.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

const Toolhelp& TheToolhelp() {
  static const Toolhelp toolhelp = [] {
    Toolhelp found;
    if (HMODULE kernel = ::GetModuleHandleA("kernel32.dll")) {
      found.createSnapshot = LookUp<Toolhelp::CreateSnapshot>(kernel, "CreateToolhelp32Snapshot");
      found.first = LookUp<Toolhelp::Walk>(kernel, "Process32First");
      found.next = LookUp<Toolhelp::Walk>(kernel, "Process32Next");
    }
    return found;
  }();
  return toolhelp;
}

}  // namespace

ErrorCode ListProcesses(std::vector<ProcessEntry>& processes) {
  processes.clear();
  if (ErrorCode code = fault::Injected(Op::ProcessSnapshot)) return code;
  const Toolhelp& toolhelp = TheToolhelp();
  if (!toolhelp.createSnapshot || !toolhelp.first || !toolhelp.next) return ERROR_PROC_NOT_FOUND;
  HANDLE snapshot = toolhelp.createSnapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ::GetLastError();
  std::unique_ptr<void, decltype(&::CloseHandle)> closer(snapshot, ::CloseHandle);

  const DWORD self = ::GetCurrentProcessId();
  const bool confined = fault::SnapshotsConfined();
  PROCESSENTRY32 record{};
  record.dwSize = sizeof record;
  try {
    for (BOOL more = toolhelp.first(snapshot, &record); more; more = toolhelp.next(snapshot, &record)) {
      if (confined && record.th32ProcessID != self && record.th32ParentProcessID != self) continue;
      ProcessEntry entry;
      entry.id = record.th32ProcessID;
      entry.exeFile.assign(record.szExeFile, ::strnlen(record.szExeFile, sizeof record.szExeFile));
      processes.push_back(std::move(entry));
    }
  } catch (const std::bad_alloc&) {
    processes.clear();
    return kNotEnoughMemory;
  }
  return kSuccess;
}

ErrorCode EndProcess(const ProcessEntry& listed) {
  if (ErrorCode code = fault::Injected(Op::EndProcess)) return code;
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, listed.id);
  if (process == nullptr) return ::GetLastError();
  const ErrorCode result = ::TerminateProcess(process, 0) ? kSuccess : ErrorCode(::GetLastError());
  ::CloseHandle(process);
  return result;
}

std::uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

// Windows names users by security identifiers, not numbers.
std::string UserName(std::int64_t) { return ""; }

}  // namespace kovrin::platform
