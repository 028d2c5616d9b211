#pragma once
// Requests from outside to stop a run: SIGINT, SIGTERM, SIGHUP and SIGQUIT on POSIX; Ctrl+C,
// Ctrl+Break and the close of the console window on Windows. A handler only records
// the first request in an atomic flag, which the run polls; everything else happens on
// the run's own threads. A second Ctrl+C (SIGINT) ends the program at once, as
// without handlers: the journal then stays readable up to its last whole record.

namespace kovrin::cli {

class StopSignals {
 public:
  // Installs the handlers. On POSIX it also ignores SIGPIPE, so that a standard
  // output closed by its reader (`repair | head`) is a failed write the run reports,
  // not the silent end of the program.
  StopSignals();
  // Puts back what was there before; on Windows a console close that waited for the
  // run to finish is let go on.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The name of the first request received ("SIGTERM", "Ctrl+C"), or nullptr while
  // none came. Cheap, and safe from any thread.
  static const char* Received();

  // wake (nullptr: none) is called, from the handler, when the first request comes: for
  // a run that sleeps in the system rather than polls. It must be safe in a signal
  // handler and on any thread.
  static void WakeOnRequest(void (*wake)() noexcept);

  // Windows: the service manager's stop (shutdown: the system's pre-shutdown or
  // shutdown), taken as a first request is. Made before the run begins, it stays.
  static void RequestFromService(bool shutdown);
  // Only the broken pipe, for the rest of the program: a write to a standard output
  // whose reader went away fails, where it would end the program unreported. Nothing
  // to do on Windows.
  static void IgnoreBrokenPipe();
};

}  // namespace kovrin::cli
