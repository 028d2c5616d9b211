#include "cli/win32/child.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace kovrin::test {

namespace {

// Where kernelbase's CtrlRoutine lies in the child: the thread the console starts in a
// process for an event runs it, and it calls the handlers the program set. nullptr
// when it cannot be found (the child has ended).
LPTHREAD_START_ROUTINE CtrlRoutineOf(const Child& child) {
  const HMODULE own = ::GetModuleHandleA("kernelbase.dll");
  const auto routine = own == nullptr ? nullptr : reinterpret_cast<const char*>(::GetProcAddress(own, "CtrlRoutine"));
  if (routine == nullptr) return nullptr;
  // The same offset in the child's copy of the library.
  const HANDLE modules = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, child.Id());
  if (modules == INVALID_HANDLE_VALUE) return nullptr;
  const char* base = nullptr;
  MODULEENTRY32 module{};
  module.dwSize = sizeof module;
  for (BOOL more = ::Module32First(modules, &module); more; more = ::Module32Next(modules, &module)) {
    if (::lstrcmpiA(module.szModule, "kernelbase.dll") == 0) base = reinterpret_cast<const char*>(module.modBaseAddr);
  }
  ::CloseHandle(modules);
  if (base == nullptr) return nullptr;
  return reinterpret_cast<LPTHREAD_START_ROUTINE>(
      const_cast<char*>(base + (routine - reinterpret_cast<const char*>(own))));
}

// Hands the child the events as the console does, one thread each, all started before
// any is waited for (two Ctrl+C in quick succession); false when that could not be done
// (the child ended).
bool DeliverByCtrlRoutine(const Child& child, const std::vector<DWORD>& events) {
  const LPTHREAD_START_ROUTINE start = CtrlRoutineOf(child);
  const HANDLE process = start == nullptr ? nullptr : ::OpenProcess(PROCESS_ALL_ACCESS, FALSE, child.Id());
  if (process == nullptr) return false;
  std::vector<HANDLE> threads;
  for (const DWORD event : events) {
    const HANDLE thread =
        ::CreateRemoteThread(process, nullptr, 0, start, reinterpret_cast<void*>(std::uintptr_t{event}), 0, nullptr);
    if (thread == nullptr) break;
    threads.push_back(thread);
  }
  for (const HANDLE thread : threads) {
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
  }
  ::CloseHandle(process);
  return threads.size() == events.size();
}

}  // namespace

std::string SendConsoleEvents(const Child& child, const std::vector<DWORD>& events) {
  std::string how = "a thread at CtrlRoutine";
  if (events == std::vector<DWORD>{CTRL_BREAK_EVENT}) {
    if (::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.Id())) return "GenerateConsoleCtrlEvent";
    how += " (GenerateConsoleCtrlEvent: error " + std::to_string(::GetLastError()) + ")";
  }
  if (!DeliverByCtrlRoutine(child, events)) {
    EXPECT_TRUE(child.Ended()) << "the event did not reach the program";
  }
  return how;
}

}  // namespace kovrin::test
