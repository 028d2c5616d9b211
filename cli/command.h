#pragma once
// The console's commands.

namespace kovrin::cli {

enum class Command { Scan, Repair, System, Undo, Journals, Selftest, Watch };

// The word on the command line and in the summary ("scan").
const char* CommandName(Command command);

}  // namespace kovrin::cli
