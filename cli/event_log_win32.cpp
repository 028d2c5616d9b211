#include "cli/event_log.h"

#include <atomic>
#include <cstdio>
#include <vector>

#include "cli/page_event.h"
#include "cli/system_log.h"
#include "cli/wide_text_win32.h"
#include "kovrin_events.h"

namespace kovrin::cli {

namespace {

constexpr wchar_t kSourceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\KOVRIN";

// Made once by the service, used from the report's thread; closed by the system when
// the program ends.
std::atomic<HANDLE> g_log{nullptr};

WORD TypeOf(DWORD id) {
  switch (id >> 30) {
    case KOVRIN_SEVERITY_ERROR: return EVENTLOG_ERROR_TYPE;
    case KOVRIN_SEVERITY_WARNING: return EVENTLOG_WARNING_TYPE;
  }
  return EVENTLOG_INFORMATION_TYPE;
}

// Each event's text is the line the report wrote for it, read back from the report's
// stream (a file the service appends to): the words of the console's own report.
class EventLogReport : public ReportWriter {
 public:
  EventLogReport(ReportWriter& report, std::FILE* out) : report_(report), out_(out) {}

  void Page(const PageReport& report) override {
    const long start = Mark();
    report_.Page(report);
    if (report.status == PageStatus::Clean) return;
    DWORD id = KOVRIN_EVENT_INFECTED;
    if (report.status == PageStatus::Repaired) id = KOVRIN_EVENT_REPAIRED;
    if (report.status == PageStatus::Error) id = KOVRIN_EVENT_ERROR;
    Tell(id, start, report.path);
  }

  void System(const SystemStep& step) override { report_.System(step); }

  void Event(const WatchEvent& event) override {
    const long start = Mark();
    report_.Event(event);
    DWORD id = KOVRIN_EVENT_WATCH;
    if (event.kind == WatchEventKind::Error) id = KOVRIN_EVENT_ERROR;
    if (event.kind == WatchEventKind::Rescan) id = KOVRIN_EVENT_RESCAN;
    Tell(id, start, std::string(EventName(event.kind)) + " " + event.path);
  }

  void Finish(const Summary& summary) override {
    const long start = Mark();
    report_.Finish(summary);
    const bool trouble = summary.errors > 0 || summary.interrupted;
    Tell(trouble ? KOVRIN_EVENT_STOPPED_WITH_ERRORS : KOVRIN_EVENT_STOPPED, start, "summary");
  }

 private:
  long Mark() {
    std::fflush(out_);
    return std::ftell(out_);
  }

  // What the report wrote since start; fallback where it wrote nothing (--quiet) or
  // the stream cannot be read back.
  void Tell(DWORD id, long start, const std::string& fallback) {
    std::string text;
    const long end = Mark();
    if (start >= 0 && end > start && std::fseek(out_, start, SEEK_SET) == 0) {
      text.resize(static_cast<std::size_t>(end - start));
      text.resize(std::fread(text.data(), 1, text.size(), out_));
      std::fseek(out_, 0, SEEK_END);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    ReportServiceEvent(id, text.empty() ? fallback : text);
  }

  ReportWriter& report_;
  std::FILE* out_;
};

}  // namespace

DWORD InstallEventSource(const std::wstring& program) {
  HKEY key = nullptr;
  DWORD code = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                 nullptr, &key, nullptr);
  if (code != ERROR_SUCCESS) return code;
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  code = ::RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                          static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
  if (code == ERROR_SUCCESS) {
    code = ::RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types);
  }
  ::RegCloseKey(key);
  return code;
}

DWORD UninstallEventSource() {
  const DWORD code = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSourceKey);
  return code == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : code;
}

bool EventSourceInstalled() {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  ::RegCloseKey(key);
  return true;
}

void OpenServiceEventLog() {
  if (g_log.load() == nullptr) g_log.store(::RegisterEventSourceW(nullptr, L"KOVRIN"));
}

bool ServiceEventLogOpen() { return g_log.load() != nullptr; }

void ReportServiceEvent(DWORD id, const std::string& text) {
  const HANDLE log = g_log.load();
  if (log == nullptr) return;
  const std::wstring wide = Wide(text);
  const wchar_t* strings[] = {wide.c_str()};
  ::ReportEventW(log, TypeOf(id), 0, id, nullptr, 1, 0, strings, nullptr);
}

std::unique_ptr<ReportWriter> MakeSystemLogReport(ReportWriter& report, std::FILE* out) {
  if (!ServiceEventLogOpen()) return nullptr;
  return std::make_unique<EventLogReport>(report, out);
}

}  // namespace kovrin::cli
