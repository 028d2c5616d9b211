#pragma once
// The Windows directory: where the worm drops its files.

#include <string>

#include "platform/error.h"

namespace kovrin::platform {

// The Windows directory as the system reports it (GetWindowsDirectoryA on Windows;
// elsewhere the Wine prefix's drive_c/windows, the prefix taken from WINEPREFIX or
// else ~/.wine). Always the whole path: never cut to a buffer's size.
ErrorCode WindowsDirectory(std::string& directory);

// Where WindowsDirectory takes the folder from, in words for a message that says it
// is not there: on POSIX "the Wine prefix's Windows folder: the prefix is WINEPREFIX,
// else ~/.wine".
const char* WindowsDirectoryOrigin();

}  // namespace kovrin::platform
