#include <signal.h>

#include <atomic>
#include <cerrno>
#include <iterator>

#include "cli/stop_signals.h"

namespace kovrin::cli {

namespace {

// The first request's signal number, 0 while none came. Only lock-free atomics may be
// touched in a signal handler.
std::atomic<int> g_received{0};
using Wake = void (*)() noexcept;
std::atomic<Wake> g_wake{nullptr};
static_assert(std::atomic<int>::is_always_lock_free);

// SIGQUIT (Ctrl+\) too: a person who presses it means the run to end, and the run's
// summary and journal must not be lost to a core dump.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous[std::size(kStopSignals)];
struct sigaction g_previousPipe;

// Async-signal-safe only: an atomic exchange, and for the second Ctrl+C the default
// action by sigaction and raise.
void OnStopSignal(int signal) {
  const int savedErrno = errno;
  int none = 0;
  if (g_received.compare_exchange_strong(none, signal)) {
    if (const Wake wake = g_wake.load()) wake();
  } else if (signal == SIGINT || signal == SIGQUIT) {
    // The same key pressed again: the person wants out now.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    // Blocked while this handler runs; delivered, with its default action, on return.
    ::raise(signal);
  }
  errno = savedErrno;
}

}  // namespace

StopSignals::StopSignals() {
  g_received.store(0);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  ::sigemptyset(&action.sa_mask);
  // Interrupted reads and writes go on: a signal must not turn into a failed page.
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &action, &g_previous[i]);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &g_previousPipe);
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
  ::sigaction(SIGPIPE, &g_previousPipe, nullptr);
}

const char* StopSignals::Received() {
  switch (g_received.load()) {
    case 0: return nullptr;
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
  }
  return "a signal";
}

void StopSignals::WakeOnRequest(void (*wake)() noexcept) { g_wake.store(wake); }

void StopSignals::IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace kovrin::cli
