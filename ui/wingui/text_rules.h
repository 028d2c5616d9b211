#pragma once
// The two text rules of the application object: how it names itself, and how it
// ends the message of an error box.

#include <string>

namespace wingui {

// The executable's file name without its folder and without everything from its
// first full stop on, every character after the first in lower case:
// "C:\Tools\KOVRIN.EXE" gives "Kovrin".
std::string TitleFromModulePath(const std::string& path);

// An error box's text: a full stop is added when the last character's code is above
// that of the full stop (46), so "Disk full" ends in one and "Done." or "Why?" do not.
std::string WithClosingFullStop(const std::string& message);

}  // namespace wingui
