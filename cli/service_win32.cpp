#include <windows.h>

#include <shlobj.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/event_log.h"
#include "cli/report/path_encoding.h"
#include "cli/service_command.h"
#include "cli/stop_signals.h"
#include "cli/summary.h"
#include "cli/watch_command.h"
#include "cli/wide_text_win32.h"
#include "kovrin_events.h"
#include "kovrin_version.h"
#include "platform/error_text.h"
#include "platform/file_exists.h"
#include "platform/private_files.h"
#include "platform/win32/argument_quote.h"

namespace kovrin::cli {

namespace {

constexpr wchar_t kServiceName[] = L"kovrin-watch";
constexpr wchar_t kDisplayName[] = L"KOVRIN Watch";
constexpr char kName[] = "kovrin-watch";
// How long a stop may take: the cut in progress, the journal's closing record, the
// summary. The system waits this long at shutdown too (pre-shutdown).
constexpr DWORD kStopMs = 30000;

class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ScHandle() {
    if (handle_ != nullptr) ::CloseServiceHandle(handle_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

std::string ErrorText(DWORD code) {
  return "error " + std::to_string(code) + ": " + platform::SystemErrorText(static_cast<platform::ErrorCode>(code));
}

// One line on err for what the service manager refused, exit 2.
int Refused(std::FILE* err, const char* action, const std::string& what, DWORD code) {
  std::string why = ErrorText(code);
  if (code == ERROR_ACCESS_DENIED)
    why = "it takes an administrator: run kovrin-cli from an elevated prompt (" + why + ")";
  std::fprintf(err, "kovrin-cli: service %s: %s: %s\n", action, what.c_str(), why.c_str());
  return kExitTrouble;
}

std::wstring ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (size < path.size()) {
      path.resize(size);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The service's folder below ProgramData, for the system's accounts: its journals
// and watch.log, the run's report.
std::string ServiceFolder() {
  wchar_t base[MAX_PATH] = L"";
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base))) {
    return "C:\\ProgramData\\KOVRIN\\service";
  }
  return Narrow(base) + "\\KOVRIN\\service";
}

std::string FullPath(const std::string& path) {
  const std::wstring wide = Wide(path);
  const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD written = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (written == 0 || written >= size) return path;
  full.resize(written);
  return Narrow(full);
}

// The rest of the service's settings: its description, a delayed automatic start,
// a restart after a failure (twice, then it stays stopped until the next day), a
// failure also when it stops with an error of its own, time to stop at shutdown. What
// could not be set, "" when all was. A setting the system does not know (Wine knows no
// delayed start) is left out and named in missing: the service works without it.
std::string Configure(SC_HANDLE service, DWORD& code, std::string& missing) {
  wchar_t description[] =
      L"Watches web folders for pages infected by the kernel.vbs worm and reports or repairs them as they are "
      L"written. Events: Application log, source KOVRIN. Set up by kovrin-cli service install.";
  SERVICE_DESCRIPTIONW describe{description};
  SERVICE_DELAYED_AUTO_START_INFO delayed{TRUE};
  SC_ACTION actions[] = {{SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 60000}, {SC_ACTION_NONE, 0}};
  SERVICE_FAILURE_ACTIONSW failure{24 * 60 * 60, nullptr, nullptr, 3, actions};
  SERVICE_FAILURE_ACTIONS_FLAG onError{TRUE};
  SERVICE_PRESHUTDOWN_INFO preshutdown{kStopMs};
  const struct {
    DWORD level;
    void* info;
    const char* what;
  } settings[] = {
      {SERVICE_CONFIG_DESCRIPTION, &describe, "its description"},
      {SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed, "its delayed start"},
      {SERVICE_CONFIG_FAILURE_ACTIONS, &failure, "its restart on failure"},
      {SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onError, "its restart when the watch fails"},
      {SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown, "its time to stop at shutdown"},
  };
  for (const auto& setting : settings) {
    if (::ChangeServiceConfig2W(service, setting.level, setting.info)) continue;
    code = ::GetLastError();
    if (code != ERROR_INVALID_LEVEL && code != ERROR_CALL_NOT_IMPLEMENTED) return setting.what;
    missing += std::string(missing.empty() ? "" : ", ") + setting.what;
  }
  return "";
}

int Install(const Options& given, std::FILE* out, std::FILE* err) {
  // The service starts in system32: its folders are whole paths, and there now.
  Options options = given;
  for (std::string& path : options.paths) {
    path = FullPath(path);
    if (platform::ProbeFile(path) != platform::FileKind::Directory) {
      std::fprintf(err, "kovrin-cli: service install: %s is not a folder; the service watches folders\n",
                   DisplayPath(path).c_str());
      return kExitTrouble;
    }
  }
  if (!options.journal.empty()) options.journal = FullPath(options.journal);
  const std::wstring program = ProgramPath();
  std::string command = platform::QuotedArgument(Narrow(program)) + " watch --service";
  // Appended piece by piece: GCC 12 warns falsely on " " + a returned string here.
  for (const std::string& word : WatchArguments(options)) command.append(" ").append(platform::QuotedArgument(word));

  const ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  if (!manager) return Refused(err, "install", "the service manager refuses", ::GetLastError());
  const std::wstring account = Wide(given.account);
  const ScHandle service(::CreateServiceW(manager.Get(), kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                                          SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                          Wide(command).c_str(), nullptr, nullptr, nullptr,
                                          account.empty() ? nullptr : account.c_str(), nullptr));
  if (!service) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_SERVICE_EXISTS || code == ERROR_DUPLICATE_SERVICE_NAME) {
      std::fprintf(err,
                   "kovrin-cli: service install: the service %s is installed already ('kovrin-cli service status' "
                   "shows it; 'kovrin-cli service remove' first to install it anew)\n",
                   kName);
      return kExitTrouble;
    }
    if (code == ERROR_SERVICE_MARKED_FOR_DELETE) {
      std::fprintf(err,
                   "kovrin-cli: service install: the service %s is still being removed: close Services and "
                   "Event Viewer, or restart Windows, then install it\n",
                   kName);
      return kExitTrouble;
    }
    if (code == ERROR_INVALID_SERVICE_ACCOUNT) {
      return Refused(err, "install", "the account " + given.account + " cannot run a service", code);
    }
    return Refused(err, "install", std::string("the service ") + kName + " cannot be made", code);
  }
  // A service half set up is removed again.
  DWORD code = 0;
  std::string missing;
  std::string failed = Configure(service.Get(), code, missing);
  if (failed.empty()) {
    code = InstallEventSource(program);
    if (code != ERROR_SUCCESS) failed = std::string("its event source ") + kEventSource;
  }
  if (!failed.empty()) {
    ::DeleteService(service.Get());
    return Refused(err, "install",
                   std::string("the service ") + kName + " was not installed: " + failed + " cannot be set", code);
  }
  const std::string note = missing.empty() ? "" : "  this system does not know " + missing + ": left out\n";
  std::fprintf(out,
               "service %s (%s) installed: starts with Windows (automatic%s) as %s\n"
               "  command:  %s\n"
               "  events:   Application log, source %s\n"
               "  report:   %s\\watch.log; journals: %s\\journals\n"
               "%s"
               "Start it now: sc start %s\n",
               kName, Narrow(kDisplayName).c_str(), missing.find("delayed") == std::string::npos ? ", delayed" : "",
               given.account.empty() ? "LocalSystem" : given.account.c_str(), DisplayPath(command).c_str(),
               kEventSource, DisplayPath(ServiceFolder()).c_str(), DisplayPath(ServiceFolder()).c_str(), note.c_str(),
               kName);
  return std::fflush(out) == 0 ? kExitClean : kExitTrouble;
}

// Waits, within a bound, until the service has stopped; true when it has.
bool WaitStopped(SC_HANDLE service) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopMs * 4);
  SERVICE_STATUS status{};
  while (::QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return status.dwCurrentState == SERVICE_STOPPED;
}

int Remove(std::FILE* out, std::FILE* err) {
  const ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return Refused(err, "remove", "the service manager refuses", ::GetLastError());
  const ScHandle service(::OpenServiceW(manager.Get(), kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_SERVICE_DOES_NOT_EXIST) {
      // Whatever an earlier install left of the event source goes with it.
      UninstallEventSource();
      std::fprintf(err, "kovrin-cli: service remove: the service %s is not installed\n", kName);
      return kExitTrouble;
    }
    return Refused(err, "remove", std::string("the service ") + kName + " cannot be opened", code);
  }
  SERVICE_STATUS status{};
  bool stopped = true;
  if (::QueryServiceStatus(service.Get(), &status) && status.dwCurrentState != SERVICE_STOPPED) {
    // The watch finishes its cut, closes its journal and writes its summary first.
    ::ControlService(service.Get(), SERVICE_CONTROL_STOP, &status);
    stopped = WaitStopped(service.Get());
  }
  if (!::DeleteService(service.Get()) && ::GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
    return Refused(err, "remove", std::string("the service ") + kName + " cannot be removed", ::GetLastError());
  }
  if (const DWORD code = UninstallEventSource(); code != ERROR_SUCCESS) {
    return Refused(err, "remove", std::string("the service is removed, its event source ") + kEventSource + " not",
                   code);
  }
  std::fprintf(out, "service %s removed%s; its journals and report stay in %s\n", kName,
               stopped ? "" : " (it had not stopped yet: it goes when it stops)", DisplayPath(ServiceFolder()).c_str());
  return std::fflush(out) == 0 ? kExitClean : kExitTrouble;
}

const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "stopped";
    case SERVICE_START_PENDING: return "starting";
    case SERVICE_STOP_PENDING: return "stopping";
    case SERVICE_RUNNING: return "running";
    case SERVICE_CONTINUE_PENDING: return "continuing";
    case SERVICE_PAUSE_PENDING: return "pausing";
    case SERVICE_PAUSED: return "paused";
  }
  return "in an unknown state";
}

int Status(std::FILE* out, std::FILE* err) {
  const ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return Refused(err, "status", "the service manager refuses", ::GetLastError());
  const ScHandle service(::OpenServiceW(manager.Get(), kServiceName, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS));
  if (!service) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_SERVICE_DOES_NOT_EXIST) {
      std::fprintf(err, "kovrin-cli: service status: the service %s is not installed ('kovrin-cli service install')\n",
                   kName);
      return kExitTrouble;
    }
    return Refused(err, "status", std::string("the service ") + kName + " cannot be opened", code);
  }
  DWORD size = 0;
  ::QueryServiceConfigW(service.Get(), nullptr, 0, &size);
  std::vector<unsigned char> buffer(size > 0 ? size : 1);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (size == 0 || !::QueryServiceConfigW(service.Get(), config, size, &size)) {
    return Refused(err, "status", "its settings cannot be read", ::GetLastError());
  }
  SERVICE_DELAYED_AUTO_START_INFO delayed{};
  DWORD needed = 0;
  const bool isDelayed = ::QueryServiceConfig2W(service.Get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO,
                                                reinterpret_cast<BYTE*>(&delayed), sizeof delayed, &needed) &&
                         delayed.fDelayedAutostart;
  SERVICE_STATUS_PROCESS status{};
  if (!::QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &needed)) {
    return Refused(err, "status", "its state cannot be read", ::GetLastError());
  }
  std::string starts = "by hand";
  if (config->dwStartType == SERVICE_AUTO_START) starts = isDelayed ? "automatic (delayed)" : "automatic";
  if (config->dwStartType == SERVICE_DISABLED) starts = "disabled";
  std::string state = StateName(status.dwCurrentState);
  if (status.dwProcessId != 0) state += ", process " + std::to_string(status.dwProcessId);
  const std::wstring account = config->lpServiceStartName != nullptr ? config->lpServiceStartName : L"LocalSystem";
  std::fprintf(out,
               "service %s (%s): %s\n"
               "  starts:   %s, as %s\n"
               "  command:  %s\n"
               "  events:   %s\n"
               "  report:   %s\\watch.log; journals: %s\\journals\n",
               kName, Narrow(kDisplayName).c_str(), state.c_str(), starts.c_str(), Narrow(account).c_str(),
               DisplayPath(Narrow(config->lpBinaryPathName != nullptr ? config->lpBinaryPathName : L"")).c_str(),
               EventSourceInstalled() ? "Application log, source KOVRIN" : "no event source KOVRIN registered",
               DisplayPath(ServiceFolder()).c_str(), DisplayPath(ServiceFolder()).c_str());
  if (std::fflush(out) != 0) return kExitTrouble;
  return status.dwCurrentState == SERVICE_RUNNING ? kExitClean : kExitFound;
}

// The run the service manager started: one per process.
struct ServiceRun {
  Options options;
  std::FILE* err = nullptr;
  std::mutex lock;
  SERVICE_STATUS_HANDLE handle = nullptr;
  SERVICE_STATUS status{};
  int exitCode = kExitTrouble;
};
ServiceRun* g_run = nullptr;

void SetState(DWORD state, DWORD waitMs = 0, DWORD exitCode = NO_ERROR, DWORD specific = 0) {
  const std::lock_guard<std::mutex> hold(g_run->lock);
  SERVICE_STATUS& status = g_run->status;
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = exitCode;
  status.dwServiceSpecificExitCode = specific;
  status.dwCheckPoint = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ? status.dwCheckPoint + 1 : 0;
  status.dwWaitHint = waitMs;
  ::SetServiceStatus(g_run->handle, &status);
}

// On the dispatcher's thread: a stop is taken as Ctrl+C is, the watch ends whole.
DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_PRESHUTDOWN:
    case SERVICE_CONTROL_SHUTDOWN:
      StopSignals::RequestFromService(control != SERVICE_CONTROL_STOP);
      SetState(SERVICE_STOP_PENDING, kStopMs);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: return NO_ERROR;
  }
  return ERROR_CALL_NOT_IMPLEMENTED;
}

// The service's folder, made for the system's accounts alone, with its journals
// (KOVRIN_JOURNAL_DIR for the run) and watch.log opened for appending; nullptr and
// problem on failure.
std::FILE* OpenServiceFolder(std::string& problem) {
  const std::string folder = ServiceFolder();
  const std::size_t cut = folder.find("\\KOVRIN\\service");
  std::string made, why;
  const platform::ErrorCode code =
      platform::MakePrivateFolder(folder.substr(0, cut), "KOVRIN\\service\\journals", made, why);
  if (code != platform::kSuccess) {
    problem = "its folder " + DisplayPath(made) + " " + why + " (" + ErrorText(code) + ")";
    return nullptr;
  }
  ::_putenv_s("KOVRIN_JOURNAL_DIR", made.c_str());
  const std::string log = folder + "\\watch.log";
  std::FILE* out = std::fopen(log.c_str(), "a+b");
  if (out == nullptr) problem = DisplayPath(log) + " cannot be opened: " + ErrorText(::GetLastError());
  return out;
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  g_run->handle = ::RegisterServiceCtrlHandlerExW(kServiceName, OnControl, nullptr);
  if (g_run->handle == nullptr) return;
  SetState(SERVICE_START_PENDING, kStopMs);
  OpenServiceEventLog();
  std::string problem;
  std::FILE* log = OpenServiceFolder(problem);
  if (log == nullptr) {
    ReportServiceEvent(KOVRIN_EVENT_NOT_STARTED, problem);
    SetState(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, kExitTrouble);
    return;
  }
  SetState(SERVICE_RUNNING);
  std::string started = std::string("kovrin-cli ") + KOVRIN_VERSION + " watch";
  for (const std::string& word : WatchArguments(g_run->options)) started.append(" ").append(word);
  started += "\r\nReport: " + ServiceFolder() + "\\watch.log";
  ReportServiceEvent(KOVRIN_EVENT_STARTED, DisplayPath(started));
  g_run->exitCode = RunWatchCommand(g_run->options, log, log);
  std::fclose(log);
  // Stopped as asked: whatever it found is in its report; a watch that ended by itself
  // failed, and the service manager's recovery restarts it.
  if (StopSignals::Received() != nullptr) {
    SetState(SERVICE_STOPPED);
  } else {
    SetState(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, static_cast<DWORD>(g_run->exitCode));
  }
}

}  // namespace

int RunServiceCommand(const Options& options, std::FILE* out, std::FILE* err) {
  switch (options.serviceAction) {
    case ServiceAction::Install: return Install(options, out, err);
    case ServiceAction::Remove: return Remove(out, err);
    case ServiceAction::Status: return Status(out, err);
  }
  return kExitTrouble;
}

int RunWatchService(const Options& options, std::FILE* err) {
  ServiceRun run;
  run.options = options;
  run.err = err;
  g_run = &run;
  wchar_t name[] = L"kovrin-watch";
  SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) {
    const DWORD code = ::GetLastError();
    std::fprintf(err,
                 "kovrin-cli: watch --service: only the service manager starts the watch so (the service %s); in a "
                 "console run 'kovrin-cli watch' (%s)\n",
                 kName, ErrorText(code).c_str());
    return kExitTrouble;
  }
  g_run = nullptr;
  return run.exitCode;
}

}  // namespace kovrin::cli
