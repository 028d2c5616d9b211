#pragma once

#include <string>

#include "platform/error.h"

namespace kovrin::platform {

// Deletes one file (DeleteFileA). A directory is refused with access denied, as
// Windows does.
ErrorCode RemoveFile(const std::string& path);

// Deletes the file name in folder, never through a link: a folder that is itself a
// symbolic link or junction is refused with kReparsePointEncountered, and nothing is
// deleted. The path is folder, the separator and name. On POSIX the delete goes
// relative to the folder as it was opened, without following a link, so that a swap
// of the folder for a link in the meantime cannot redirect it.
ErrorCode RemoveFileInFolder(const std::string& folder, const std::string& name);

}  // namespace kovrin::platform
