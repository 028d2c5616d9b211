#pragma once
// Removing the worm's traces from the system: its dropped files in the Windows
// directory and in system32, and its running process. Nothing here keeps state
// between calls or touches a window.

#include <string>

#include "engine/shared_types.h"
#include "engine/worm_files.h"

namespace kovrin {

// The message of the start-up check.
inline constexpr const char* kInfectedMessage = "Your System is Infected !";

// The Windows directory, asked anew on every call. Raises Exception with the system's
// text for the error when the system gives none, also when it gives an empty one.
std::string GetWindowsDir();

// Terminates every running process whose executable is called name (letters a to z
// in any case); this program itself is never ended. Failures pass silently.
void KillProcessByName(const std::string& name);

// Deletes the dropped files and terminates the worm's process, in a fixed order,
// silently; no delete goes through a system32 that is a link. Raises only what
// GetWindowsDir raises, before anything is touched.
void CleanSystem();

// The start-up check: when system32 holds kernel.vbs, deletes it (not through a link)
// and tells the user the system is infected (whether or not the delete worked).
// Raises only what GetWindowsDir raises.
void CheckSystemAtStart(UserMessage& message);

}  // namespace kovrin
