#include <windows.h>

#include <atomic>

#include "cli/stop_signals.h"

namespace kovrin::cli {

namespace {

// CTRL_C_EVENT is 0: no event is this, nor the service manager's two below.
constexpr DWORD kNone = 0xFFFFFFFF;
constexpr DWORD kServiceStop = 0xFFFF0001;
constexpr DWORD kServiceShutdown = 0xFFFF0002;
std::atomic<DWORD> g_received{kNone};
using Wake = void (*)() noexcept;
std::atomic<Wake> g_wake{nullptr};
// Set when the run has finished; a console close waits for it. Made once, never closed:
// the system's handler thread may still be waiting on it when the program ends.
HANDLE g_finished = nullptr;

// The first request, from wherever it came; true when it was the first.
bool Take(DWORD event) {
  DWORD none = kNone;
  const bool first = g_received.compare_exchange_strong(none, event);
  if (first) {
    if (const Wake wake = g_wake.load()) wake();
  }
  return first;
}

// Runs on a thread the system starts for the event.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  const bool first = Take(event);
  // A second Ctrl+C ends the program at once, with the code Windows' own handler gives
  // (Wine's would give 0, which reads as success); nothing of the run is finished.
  if (!first && event == CTRL_C_EVENT) ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  // The system ends the program as soon as this returns, or after its own time limit
  // (5 s by default): the run has until then to finish its cut and close its journal.
  if (event == CTRL_CLOSE_EVENT && g_finished != nullptr) ::WaitForSingleObject(g_finished, INFINITE);
  return TRUE;
}

}  // namespace

StopSignals::StopSignals() {
  // A service's stop may come before its run installs these: it is kept.
  const DWORD seen = g_received.load();
  if (seen != kServiceStop && seen != kServiceShutdown) g_received.store(kNone);
  if (g_finished == nullptr) g_finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_finished != nullptr) ::ResetEvent(g_finished);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

StopSignals::~StopSignals() {
  if (g_finished != nullptr) ::SetEvent(g_finished);
  ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

const char* StopSignals::Received() {
  switch (g_received.load()) {
    case kNone: return nullptr;
    case CTRL_C_EVENT: return "Ctrl+C";
    case CTRL_BREAK_EVENT: return "Ctrl+Break";
    case CTRL_CLOSE_EVENT: return "the console's close";
    case kServiceStop: return "the service's stop";
    case kServiceShutdown: return "the system's shutdown";
  }
  return "a console event";
}

void StopSignals::WakeOnRequest(void (*wake)() noexcept) { g_wake.store(wake); }

void StopSignals::RequestFromService(bool shutdown) { Take(shutdown ? kServiceShutdown : kServiceStop); }

void StopSignals::IgnoreBrokenPipe() {}

}  // namespace kovrin::cli
