#pragma once
// Windows: the event source "KOVRIN" in the Application log. service install registers
// it (its texts are the message table compiled into kovrin-cli.exe), service remove
// removes it; the service writes its start, stop, findings, repairs and errors there.

#include <windows.h>

#include <string>

namespace kovrin::cli {

inline constexpr char kEventSource[] = "KOVRIN";

// Registers the source with program (this kovrin-cli.exe) as its message file. 0 on
// success, else the registry's error code.
DWORD InstallEventSource(const std::wstring& program);

// Removes the source; 0 also when there was none.
DWORD UninstallEventSource();

// Whether the source is registered.
bool EventSourceInstalled();

// The service's log, open from OpenServiceEventLog until the program ends: while it is
// open, runs tell it their events (MakeSystemLogReport).
void OpenServiceEventLog();
bool ServiceEventLogOpen();

// One event: id from the message table (its severity in the id's top bits), text its %1.
void ReportServiceEvent(DWORD id, const std::string& text);

}  // namespace kovrin::cli
