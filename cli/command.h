#pragma once
// The console's commands.

namespace kovrin::cli {

enum class Command { Scan, Repair, System, Undo, Journals, Selftest, Watch, Service };

// What `service` does with the Windows service that runs the watch.
enum class ServiceAction { Install, Remove, Status };

// The word on the command line and in the summary ("scan").
const char* CommandName(Command command);

}  // namespace kovrin::cli
