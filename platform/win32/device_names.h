#pragma once

#include <string>

namespace kovrin::platform {

// True when Windows reads path as a device rather than a file: a last component
// named CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$ or CONOUT$ (with any extension),
// or a path in the device namespace ("\\.\pipe\...") other than a drive's.
bool NamesDevice(const std::string& path);

}  // namespace kovrin::platform
